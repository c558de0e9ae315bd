#include "reverse_proxy/JsonAnswer.h"

#include "interop/Format.h"

#include <boost/json.hpp>

namespace Gantry {

namespace http = boost::beast::http;

JsonResponse writeJSON(unsigned status, const boost::json::value& value, unsigned version)
{
    JsonResponse response(http::int_to_status(status), version);
    response.set(http::field::content_type, "application/json");
    response.body() = Format::sortedJson(value) + "\n";
    response.prepare_payload();
    return response;
}

JsonResponse writeMsg(unsigned status, const std::string& text, unsigned version)
{
    return writeJSON(status, boost::json::object{{"msg", text}}, version);
}

} // namespace Gantry

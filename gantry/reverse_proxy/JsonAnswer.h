#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace Gantry {

using JsonResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The JSON answers of the proxy and its gateway: sorted keys, "<", ">" and "&" escaped, a final
// line feed; failures as {"msg": text}.
JsonResponse writeJSON(unsigned status, const boost::json::value& value, unsigned version = 11);
JsonResponse writeMsg(unsigned status, const std::string& text, unsigned version = 11);

} // namespace Gantry

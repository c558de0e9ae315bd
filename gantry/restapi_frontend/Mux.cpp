/*
 * Turns away methods other than the four served before the path is looked at, and leaves the rest
 * to the route table. The comparison is case-sensitive, so "get" is refused like PUT or HEAD.
 */
#include "restapi_frontend/Mux.h"

#include "interop/ClientLogger.h"
#include "interop/Format.h"
#include "restapi_frontend/ApiHandler.h"
#include "restapi_frontend/RequestParsers.h"
#include "restapi_frontend/Routes_p.h"

namespace Gantry {

Mux::Route Mux::route(const HttpRequest& r) const
{
    const auto method = r.message.method_string();
    const std::string_view m(method.data(), method.size());
    if (m != "GET" && m != "POST" && m != "PATCH" && m != "DELETE")
        return FrontendError{FrontendError::Kind::MethodNotAllowed,
                             Format::formatAndEscape("Method %v is not supported", {m})};
    return Routes::dispatch(m_logger, m, r);
}

} // namespace Gantry

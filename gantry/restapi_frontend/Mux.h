#pragma once

#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/RequestHandler.h"

#include <memory>
#include <variant>

namespace Gantry {

class ClientLogger;

// The router of the REST API: every request becomes the handler of its route, or the error of its
// method, path or token. Keeps no state; any number of requests route at once.
class Mux
{
public:
    using Route = std::variant<FrontendError, std::unique_ptr<RequestHandler>>;

    explicit Mux(const ClientLogger& logger) : m_logger(logger) {}

    Route route(const HttpRequest& r) const;

private:
    const ClientLogger& m_logger;
};

} // namespace Gantry

#pragma once

#include "restapi_frontend/Mux.h"

#include <string>
#include <string_view>
#include <vector>

namespace Gantry {

class ClientLogger;

// The route table of the REST API under /api/v1.
namespace Routes {

std::vector<std::string> splitPath(std::string_view path);
MaybeError validateApiPrefix(const std::vector<std::string>& pieces);
bool authRequired(const std::vector<std::string>& pieces);
// The handler of the request's route, or its error; the method is one of GET, POST, PATCH, DELETE.
Mux::Route dispatch(const ClientLogger& log, std::string_view method, const HttpRequest& r);
// The parent query of annotation requests: sorted form-encoded pairs.
std::string mergeParentContext(const std::string& existing, const std::string& parentId,
                               const std::string& parentType, bool sharedCanvas);

} // namespace Routes
} // namespace Gantry

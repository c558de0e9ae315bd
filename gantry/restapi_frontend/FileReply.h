#pragma once

#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/ResponseWriter.h"

#include <string>

namespace Gantry {

// Writes the file at the path as the reply: its type from the extension, else plain bytes; a missing
// file answers 404 and a single byte range ("Range: bytes=a-b") 206.
void serveFile(const std::string& path, ResponseWriter& w, const HttpRequest& r);

} // namespace Gantry

#pragma once

#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/ResponseWriter.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// Writes the file at the path as the reply, read as it is sent: its type from the extension, else
// from its first bytes; validators (Last-Modified, ETag) with the conditional requests they answer
// (304, 412); byte ranges, one (206) or several (multipart/byteranges), 416 when none overlaps the
// file; 404 when there is no such file. A type given by the caller replaces the one found.
void serveFile(const std::string& path, ResponseWriter& w, const HttpRequest& r, const std::string& type = {});

// The media type of a file name's extension; none for a name without one or an extension not known.
std::optional<std::string> typeFromExtension(const std::string& path);
// The media type of content from its first bytes (up to 512 are looked at).
std::string sniffContentType(std::string_view head);
// The HTTP date of a time (IMF-fixdate), in English whatever the process's locale.
std::string formatHttpDate(time_t t);
// An HTTP date in any of its three forms, as seconds since the epoch.
std::optional<time_t> parseHttpDate(std::string_view text);

} // namespace Gantry

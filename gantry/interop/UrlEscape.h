#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// Escaping of texts put into URLs: everything outside the unreserved characters is percent-encoded.
namespace UrlEscape {

// A query value: a space becomes "+".
std::string query(std::string_view text);
// One path segment: a space becomes "%20", and "/" and "?" are escaped too.
std::string pathSegment(std::string_view text);
// A query value decoded; none when an escape is malformed.
std::optional<std::string> unescapeQuery(std::string_view text);

} // namespace UrlEscape
} // namespace Gantry

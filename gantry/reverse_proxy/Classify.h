#pragma once

#include <string_view>

namespace Gantry {

// Tests on the first 8 bytes of a public-port connection. Whatever is neither sync nor HTTP is TLS.
bool looksLikeTolvik(std::string_view head);
bool looksLikeHTTP(std::string_view head);
bool looksLikeTLS(std::string_view head);

} // namespace Gantry

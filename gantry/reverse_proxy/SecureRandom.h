#pragma once

#include <cstddef>
#include <string>

namespace Gantry {

// Identifiers and secrets of the web gateway, all from OpenSSL's secure random source. A failure of
// that source ends the process: no identifier ever falls back to a fixed or partly filled value.
namespace SecureRandom {

std::string bytes(size_t n);
// Base64url without padding.
std::string base64Url(const std::string& data);
// 24 random bytes in base64url: 32 characters.
std::string newSessionID();
// 32 random bytes as 64 lowercase hexadecimal characters.
std::string randomHexSecret();
// 16 random bytes as 32 lowercase hexadecimal characters.
std::string newMobileID();

} // namespace SecureRandom
} // namespace Gantry

#pragma once

#include <optional>
#include <string>

namespace Gantry {

// An http:// or https:// address split into its parts.
struct BackendUrl
{
    bool tls = false; // https
    std::string host;
    std::string port;
    std::string path;  // without a trailing part of the request
    std::string query; // without "?"
};
// https:// addresses only where allowTls is set: the callers that speak plain HTTP alone refuse them.
std::optional<BackendUrl> parseBackendUrl(const std::string& url, std::string& error, bool allowTls = false);

} // namespace Gantry

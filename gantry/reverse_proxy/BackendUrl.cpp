/*
 * Cuts a back end's address from the outside in: scheme, query, path, then host and port, each
 * step working on what the one before left over.
 */
#include "reverse_proxy/BackendUrl.h"

namespace Gantry {

std::optional<BackendUrl> parseBackendUrl(const std::string& url, std::string& error, bool allowTls)
{
    BackendUrl u;
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (allowTls && url.rfind("https://", 0) == 0) {
        u.tls = true;
        rest = url.substr(8);
    } else {
        error = "parse " + url + (allowTls ? ": only http and https back ends are supported"
                                           : ": only http back ends are supported");
        return std::nullopt;
    }
    const size_t q = rest.find('?');
    if (q != std::string::npos) {
        u.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    if (slash != std::string::npos)
        u.path = rest.substr(slash);
    // Brackets keep the colons of an IPv6 literal out of the port search: [::1]:8080 gives host
    // ::1 and port 8080.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            error = "parse " + url + ": missing ']' in host";
            return std::nullopt;
        }
        u.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
            u.port = hostPort.substr(close + 2);
    } else {
        const size_t colon = hostPort.rfind(':');
        u.host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            u.port = hostPort.substr(colon + 1);
    }
    if (u.host.empty()) {
        error = "parse " + url + ": no host";
        return std::nullopt;
    }
    if (u.port.empty())
        u.port = u.tls ? "443" : "80";
    return u;
}

} // namespace Gantry

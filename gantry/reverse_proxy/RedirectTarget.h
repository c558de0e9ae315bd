#pragma once

#include "reverse_proxy/ProxyLimits.h"

#include <string>

namespace Gantry {

// The host a plain request is sent to when TLS is on. A 308 is cached by browsers and proxies, so
// the host comes from the server's own configuration; the request's Host serves only when it names
// this server. Origin and an absolute request-target are the client's to choose and never count.
class RedirectTarget
{
public:
    // The configured redirect host, else the host of the external address, else the request's Host
    // when it is the address the connection arrived on, the machine's name or "localhost"; empty
    // when none applies.
    static std::string host(const ProxyRequest& request, const std::string& redirectHost,
                            const std::string& externalURL, const std::string& localAddress);
};

} // namespace Gantry

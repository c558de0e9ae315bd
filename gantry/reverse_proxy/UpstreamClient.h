#pragma once

#include "reverse_proxy/BackendProxy.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Gantry {

// The web gateway's calls to the REST API: one request on a connection of its own, the whole
// answer read. The client's address goes along in "X-Forwarded-For", so the REST API sees who
// logs in rather than the proxy's loopback address.
struct UpstreamAnswer
{
    std::string error; // a transport failure; empty when an answer arrived
    unsigned status = 0;
    std::string body;
    std::string retryAfter; // the answer's Retry-After, when it has one
};

// GCC 12 does not compile an initializer list inside a co_await expression ("array used as
// initializer"): callers name their headers before they await the call.
using UpstreamHeaders = std::vector<std::pair<std::string, std::string>>;

boost::asio::awaitable<UpstreamAnswer> upstreamCall(BackendUrl base, boost::beast::http::verb method,
                                                    std::string path, UpstreamHeaders headers, std::string body,
                                                    std::string clientIp);

} // namespace Gantry

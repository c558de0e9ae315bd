// Feeds arbitrary bytes as an HTTP request head to what the reverse proxy and its web gateway read
// of one: the streaming and body tests, the cookies, the CSRF token and the origin check.
#include "reverse_proxy/Cookies.h"
#include "reverse_proxy/Csrf.h"
#include "reverse_proxy/ProxyLimits.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!parser.is_header_done())
        return 0;
    Gantry::ProxyRequest request = parser.release();
    Gantry::isStreamingRequest(request);
    Gantry::hasRequestBody(request);
    Gantry::headerHasToken(request, http::field::connection, "upgrade");
    Gantry::Csrf::originBlocked(request);
    for (const char* name : {"brevia.sid", "brevia.csrf", "rememberSaml", ""}) {
        const auto value = Gantry::Cookies::first(request, name);
        if (value && value->find(';') != std::string::npos)
            abort(); // a cookie's value never spans two cookies
    }
    if (const auto token = Gantry::Csrf::currentCsrf(request, "fuzz-secret"))
        if (token->size() != 65)
            abort();
    Gantry::Cookies::addToRequest(request, "brevia.csrf", "x");
    if (!Gantry::Cookies::first(request, "brevia.csrf"))
        abort();
    return 0;
}

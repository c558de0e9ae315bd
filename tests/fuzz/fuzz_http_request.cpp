// Feeds arbitrary bytes as one HTTP request to the front end's request reading: the HTTP parser,
// the route table, the token reading and the parser of the route's handler (query, body, multipart).
#include "interop/ClientLogger.h"
#include "restapi_frontend/Mux.h"
#include "restapi_frontend/RequestHandler.h"
#include "restapi_frontend/RequestParsers.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace http = boost::beast::http;
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_done())
        return 0;
    Gantry::HttpRequest r;
    r.message = parser.release();
    r.peerHost = "127.0.0.1";
    r.peerAddress = "127.0.0.1:1";
    if (!r.splitTarget())
        return 0;
    static const Gantry::ClientLogger log;
    const Gantry::Mux mux(log);
    Gantry::Mux::Route route = mux.route(r);
    if (auto* handler = std::get_if<std::unique_ptr<Gantry::RequestHandler>>(&route)) {
        Gantry::MaybeError e = (*handler)->ParseHttpRequest(r);
        (void)(*handler)->Subscribe();
        (*handler)->abandon();
        // Every error of the front end's own kinds is a JSON message object.
        if (e && e->kind != Gantry::FrontendError::Kind::Other && (e->text.empty() || e->text[0] != '{'))
            abort();
    } else if (std::get<Gantry::FrontendError>(route).text.rfind("{\"msg\":", 0) != 0) {
        abort();
    }
    return 0;
}

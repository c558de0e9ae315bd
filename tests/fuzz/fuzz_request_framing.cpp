// Feeds arbitrary bytes as one HTTP/1 request to the head checks and the bounded body reading that
// the reverse proxy and the REST front end share, in pieces as a connection delivers them: a head
// with a transfer coding passes only when its body is read as chunked, and a chunk line or trailer
// that outgrows the line limit ends the reading instead of growing the buffer.
// Boost's assertions report through the handler below, which lets one known-wrong check of Boost 1.81 pass.
#define BOOST_ENABLE_ASSERT_HANDLER
#include "restapi_frontend/RequestFraming.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace http = boost::beast::http;
using Gantry::RequestFraming;

namespace boost {

// Beast's chunk parser in Boost 1.81 asserts 5 bytes when it looks again at a final chunk, yet "0\r\n"
// followed by one more byte is 4, and the code after the check handles it (it asks for more bytes). Later
// Beast releases relax the check; builds without assertions never make it. Every other assertion aborts.
void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
    if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header"))
        return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line)
{
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
    std::abort();
}

} // namespace boost

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the bytes arrive in.
    const size_t piece = 1 + size_t(data[0]) * 64;
    ++data;
    --size;
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(RequestFraming::kLineLimit);
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::beast::flat_buffer buffer;
    std::array<char, 4096> body;
    size_t at = 0;
    bool checked = false;
    while (!parser.is_done()) {
        if (parser.is_header_done() && !checked) {
            checked = true;
            const unsigned status = RequestFraming::refusal(parser.get());
            if (status != 0 && status != 400 && status != 501)
                abort();
            if (status != 0)
                return 0;
            if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked())
                abort(); // a body taken for none would be read as the next request
        }
        RequestFraming::boundBuffer(buffer, parser.is_header_done() && parser.chunked());
        parser.get().body().data = body.data();
        parser.get().body().size = body.size();
        boost::system::error_code ec;
        const size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_buffer || (!ec && used > 0))
            continue;
        if (ec && ec != http::error::need_more)
            return 0;
        const size_t room = buffer.max_size() - buffer.size();
        if (at == size || room == 0)
            return 0; // the bytes ended, or the bound refuses the line
        const size_t n = std::min({piece, room, size - at});
        std::memcpy(buffer.prepare(n).data(), data + at, n);
        buffer.commit(n);
        at += n;
        if (parser.is_header_done() && parser.chunked() && buffer.size() > std::max(RequestFraming::kLineLimit, piece))
            abort();
    }
    return 0;
}

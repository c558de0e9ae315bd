#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Gantry {

// The rules an HTTP/1 server applies to a request's head before it trusts its framing, shared by the
// REST front end and the reverse proxy: the body's transfer coding and the Host field.
class RequestFraming
{
public:
    // A request's line and header fields together; a chunk's line and the trailer section are held to
    // the same size.
    static constexpr std::size_t kLineLimit = 8 * 1024;

    // 0 for a head that frames its body soundly; else the status to refuse it with before the
    // connection closes: 400 for a missing or repeated Host, or a transfer coding whose last one is
    // not chunked (its body could not be told from the next request), 501 for a coding before
    // chunked, which no server here decodes.
    static unsigned refusal(const boost::beast::http::request_header<>& head);

    // Bounds what the connection's buffer may hold while the body is read: a chunked body's line and
    // trailer must fit the line limit, where an unbounded buffer would keep growing; other bodies
    // need no bound. Never below what the buffer holds already.
    static void boundBuffer(boost::beast::flat_buffer& buffer, bool chunked);

    // A read failed because the client's bytes break HTTP/1.1 framing (rather than ending early or
    // failing to arrive): such a request is answered 400.
    static bool isFramingError(const boost::system::error_code& ec);
};

} // namespace Gantry

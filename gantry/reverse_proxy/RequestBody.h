#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace Gantry {

// The body of one request as the client sends it, read piece by piece so that a forwarded upload
// is never held whole: HTTP/1.1 framing on the client's connection, or an HTTP/2 stream's data.
class RequestBody
{
public:
    using Read = std::pair<boost::system::error_code, std::size_t>;
    // Told once when the client has gone while its request waits; the text says how.
    using Gone = std::function<void(const std::string&)>;

    virtual ~RequestBody() = default;

    // The next bytes of the body, at most the buffer's size; 0 bytes without error at its end.
    virtual boost::asio::awaitable<Read> read(boost::asio::mutable_buffer into) = 0;
    // Every byte of the body has been read.
    virtual bool done() const = 0;
    // The client waits with "Expect: 100-continue" before it sends its body.
    virtual bool expectsContinue() const = 0;
    // Lets such a client send its body: the interim answer 100, at most once and only while the
    // final answer has not begun.
    virtual boost::asio::awaitable<boost::system::error_code> letContinue() = 0;
    // Passes on another interim answer (a whole 1xx head) where the client's protocol carries it.
    virtual boost::asio::awaitable<boost::system::error_code> relayInterim(std::string head) = 0;
    // The final answer begins: an interim answer being written is finished first, none follows.
    virtual boost::asio::awaitable<void> beginAnswer() = 0;
    // Watches, once the body is read, for the client going away; stopWatching ends the watch.
    virtual void watchClient(Gone gone) = 0;
    virtual void stopWatching() = 0;
    // The client is known to have gone already (its stream reset, its connection ended), so that
    // no back-end connection is opened for its request.
    virtual bool clientGone() const { return false; }
    // The body comes on a connection of its own (HTTP/1), which a refusal may end; an HTTP/2
    // stream's body ends with its stream.
    virtual bool ownsConnection() const { return false; }

    // The whole body as text, refused beyond limit bytes (false, with what was read so far).
    boost::asio::awaitable<std::pair<boost::system::error_code, bool>> readAll(std::string& into, std::size_t limit);
    // Reads the body to its end through a small buffer and keeps none of it; false once more than
    // limit bytes came.
    boost::asio::awaitable<std::pair<boost::system::error_code, bool>> drain(std::size_t limit);
};

} // namespace Gantry

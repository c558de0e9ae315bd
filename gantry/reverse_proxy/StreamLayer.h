#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Gantry {

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// One layer of a public-port connection: the raw TCP socket, a replay of peeked bytes over another
// layer, or a server TLS layer. All operations run on the connection's strand.
class StreamLayer
{
public:
    virtual ~StreamLayer() = default;
    virtual boost::asio::any_io_executor executor() = 0;
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    virtual void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) = 0;
    // Whether a write is taken now without waiting for the peer to make room, and a wait until it
    // is: a socket's write simply waits on the socket, an HTTP/2 stream's on its window.
    virtual bool writable() const { return true; }
    virtual void asyncWaitWritable(IoHandler handler)
    {
        boost::asio::post(executor(), [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code(), 0); });
    }
};

} // namespace Gantry

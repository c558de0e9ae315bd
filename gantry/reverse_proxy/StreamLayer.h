#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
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
};

} // namespace Gantry

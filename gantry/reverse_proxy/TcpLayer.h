#pragma once

#include "reverse_proxy/ClientSocket.h"
#include "reverse_proxy/StreamLayer.h"

#include <memory>

namespace Gantry {

// The bottom layer: reads and writes go straight to the accepted socket.
class TcpLayer : public StreamLayer
{
public:
    explicit TcpLayer(std::shared_ptr<ClientSocket> socket) : m_socket(std::move(socket)) {}

    boost::asio::any_io_executor executor() override { return m_socket->executor(); }
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override
    {
        m_socket->socket().async_read_some(buffer, std::move(handler));
    }
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override
    {
        m_socket->socket().async_write_some(buffer, std::move(handler));
    }

private:
    std::shared_ptr<ClientSocket> m_socket;
};

} // namespace Gantry

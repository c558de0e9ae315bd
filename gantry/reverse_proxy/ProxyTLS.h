#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/StreamLayer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>

namespace Gantry {

// The server TLS layer over a public-port connection. It keeps the configuration it was built
// with, so a reload reaches new connections only.
class TlsLayer : public StreamLayer
{
public:
    TlsLayer(breviaTCPConn below, std::shared_ptr<boost::asio::ssl::context> config);

    boost::asio::awaitable<boost::system::error_code> handshake();

    boost::asio::any_io_executor executor() override { return m_stream.get_executor(); }
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;

private:
    std::shared_ptr<boost::asio::ssl::context> m_config;
    boost::asio::ssl::stream<breviaTCPConn> m_stream;
};

} // namespace Gantry

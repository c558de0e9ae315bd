#pragma once

#include "reverse_proxy/ClientSocket.h"
#include "reverse_proxy/StreamLayer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <memory>

namespace Gantry {

// The server TLS layer over a public-port connection: an OpenSSL session that reads and writes the
// accepted socket itself, so each record costs one decryption or encryption and one system call. It
// keeps the configuration it was built with, so a reload reaches new connections only.
class TlsLayer : public StreamLayer, public std::enable_shared_from_this<TlsLayer>
{
public:
    TlsLayer(std::shared_ptr<ClientSocket> below, std::shared_ptr<boost::asio::ssl::context> config);
    ~TlsLayer() override;
    TlsLayer(const TlsLayer&) = delete;
    TlsLayer& operator=(const TlsLayer&) = delete;

    boost::asio::awaitable<boost::system::error_code> handshake();

    boost::asio::any_io_executor executor() override { return m_socket->executor(); }
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;

    // Gives up the session, with what it has read and not yet decrypted or handed out, to a caller that
    // owns it from now on (SSL_free); null when there is none. Nothing may be pending on the layer.
    SSL* release();

private:
    // The error of a failed call whose result was result, or none when the call only has to wait:
    // then wait says for what.
    boost::system::error_code failure(int result, boost::asio::socket_base::wait_type& wait);
    // Runs the session's call (SSL_read_ex or SSL_write_ex) on the buffer at once, or once the socket is
    // ready for what the call waits on, again with the same buffer, as the session expects.
    template <typename Buffer, typename Call>
    void attempt(Buffer buffer, IoHandler handler, Call call, boost::asio::socket_base::wait_type firstWait);

    std::shared_ptr<boost::asio::ssl::context> m_config;
    std::shared_ptr<ClientSocket> m_socket;
    SSL* m_ssl;
};

} // namespace Gantry

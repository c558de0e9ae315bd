#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// One connection to a back end, plain TCP or TLS over it: an asio stream, so HTTP runs over either.
class BackendConnection
{
public:
    using executor_type = boost::asio::any_io_executor;

    explicit BackendConnection(boost::asio::ip::tcp::socket socket) : m_tcp(std::move(socket)) {}
    BackendConnection(BackendConnection&&) = default;
    BackendConnection& operator=(BackendConnection&&) = default;

    // Puts TLS over the connected socket; the handshake is the caller's, with its own time-out.
    // The server's certificate must chain to a trusted root and name the host.
    bool startTls(boost::asio::ssl::context& context, const std::string& host);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket>* tls() { return m_tls.get(); }

    boost::asio::ip::tcp::socket& socket() { return m_tls ? m_tls->next_layer() : *m_tcp; }
    executor_type get_executor() { return socket().get_executor(); }
    bool is_open() { return socket().is_open(); }
    // Shuts the socket down and closes it, which ends whatever waits on it.
    void close();

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& b) {
                if (m_tls)
                    m_tls->async_read_some(b, std::move(handler));
                else
                    m_tcp->async_read_some(b, std::move(handler));
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& b) {
                if (m_tls)
                    m_tls->async_write_some(b, std::move(handler));
                else
                    m_tcp->async_write_some(b, std::move(handler));
            },
            token, buffers);
    }

private:
    std::optional<boost::asio::ip::tcp::socket> m_tcp; // empty once TLS holds the socket
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> m_tls;
};

} // namespace Gantry

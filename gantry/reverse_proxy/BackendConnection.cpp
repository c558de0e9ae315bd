#include "reverse_proxy/BackendConnection.h"

#include <boost/asio/ssl/host_name_verification.hpp>

#include <openssl/ssl.h>


namespace Gantry {

namespace asio = boost::asio;

bool BackendConnection::startTls(asio::ssl::context& context, const std::string& host)
{
    m_tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(*m_tcp), context);
    m_tcp.reset();
    m_tls->set_verify_mode(asio::ssl::verify_peer);
    m_tls->set_verify_callback(asio::ssl::host_name_verification(host));
    return SSL_set_tlsext_host_name(m_tls->native_handle(), host.c_str()) == 1;
}

void BackendConnection::close()
{
    boost::system::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
}

} // namespace Gantry

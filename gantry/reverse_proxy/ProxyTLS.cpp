// The TLS side of the public port: the current configuration, its loads, and the decrypted stream
// told apart once more (sync or HTTP).
#include "reverse_proxy/ProxyTLS.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/Classify.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ReverseProxy.h"
#include "reverse_proxy/SocketBio.h"
#include "tlsutils/tlsutils.h"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>

#include <cerrno>
#include <utility>

namespace Gantry {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

} // namespace

TlsLayer::TlsLayer(std::shared_ptr<ClientSocket> below, std::shared_ptr<asio::ssl::context> config)
    : m_config(std::move(config)), m_socket(std::move(below)), m_ssl(SSL_new(m_config->native_handle()))
{
    boost::system::error_code ignored;
    m_socket->socket().native_non_blocking(true, ignored);
    if (!m_ssl)
        return;
    BIO* socket = newSocketBio(m_socket->socket().native_handle());
    if (!socket) {
        SSL_free(std::exchange(m_ssl, nullptr));
        return;
    }
    SSL_set_bio(m_ssl, socket, socket);
    SSL_set_accept_state(m_ssl);
    // A record's header and body come in one read, and a record is written from a buffer that may move.
    SSL_set_read_ahead(m_ssl, 1);
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
}

TlsLayer::~TlsLayer()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

SSL* TlsLayer::release()
{
    return std::exchange(m_ssl, nullptr);
}

boost::system::error_code TlsLayer::failure(int result, asio::socket_base::wait_type& wait)
{
    const int systemError = errno;
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        wait = asio::socket_base::wait_read;
        return {};
    case SSL_ERROR_WANT_WRITE:
        wait = asio::socket_base::wait_write;
        return {};
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        if (systemError != 0)
            return boost::system::error_code(systemError, boost::system::system_category());
        return asio::ssl::error::stream_truncated;
    default: {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        // A client that leaves without its closing alert has ended its stream all the same.
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return asio::ssl::error::stream_truncated;
        return boost::system::error_code(int(code), asio::error::get_ssl_category());
    }
    }
}

asio::awaitable<boost::system::error_code> TlsLayer::handshake()
{
    if (!m_ssl)
        co_return asio::error::no_memory;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1)
            co_return boost::system::error_code();
        asio::socket_base::wait_type wait = asio::socket_base::wait_read;
        if (const boost::system::error_code ec = failure(result, wait))
            co_return ec;
        auto [ec] = co_await m_socket->socket().async_wait(wait, kTuple);
        if (ec)
            co_return ec;
    }
}

template <typename Buffer, typename Call>
void TlsLayer::attempt(Buffer buffer, IoHandler handler, Call call, asio::socket_base::wait_type firstWait)
{
    struct Attempt
    {
        std::shared_ptr<TlsLayer> layer;
        Buffer buffer;
        IoHandler handler;
        Call call;
        asio::socket_base::wait_type firstWait;

        void operator()(bool waited)
        {
            size_t n = 0;
            boost::system::error_code ec;
            asio::socket_base::wait_type wait = firstWait;
            if (buffer.size() > 0 && !layer->m_ssl) {
                ec = asio::error::bad_descriptor;
            } else if (buffer.size() > 0) {
                ERR_clear_error();
                errno = 0;
                const int result = call(layer->m_ssl, buffer.data(), buffer.size(), &n);
                if (result != 1) {
                    n = 0;
                    ec = layer->failure(result, wait);
                    if (!ec) {
                        TlsLayer& tls = *layer;
                        // The wait ends where the handler runs, so the retry and the handler stay on its strand.
                        const auto where = asio::get_associated_executor(handler, tls.executor());
                        tls.m_socket->socket().async_wait(
                            wait, asio::bind_executor(where, [attempt = std::move(*this)](boost::system::error_code waitError) mutable {
                                if (waitError)
                                    std::move(attempt.handler)(waitError, 0);
                                else
                                    attempt(true);
                            }));
                        return;
                    }
                }
            }
            if (waited)
                std::move(handler)(ec, n);
            else
                asio::post(layer->executor(), asio::append(std::move(handler), ec, n));
        }
    };
    Attempt{shared_from_this(), buffer, std::move(handler), call, firstWait}(false);
}

void TlsLayer::asyncReadSome(asio::mutable_buffer buffer, IoHandler handler)
{
    // Reads what the session holds or the socket has now; else waits for the socket and tries again.
    attempt(buffer, std::move(handler),
            [](SSL* ssl, void* data, size_t size, size_t* n) { return SSL_read_ex(ssl, data, size, n); },
            asio::socket_base::wait_read);
}

void TlsLayer::asyncWriteSome(asio::const_buffer buffer, IoHandler handler)
{
    // Encrypts and sends at once what the socket takes; else waits for room and tries again with the
    // same bytes, as the session expects.
    attempt(buffer, std::move(handler),
            [](SSL* ssl, const void* data, size_t size, size_t* n) { return SSL_write_ex(ssl, data, size, n); },
            asio::socket_base::wait_write);
}

asio::awaitable<void> decryptTLSAndProxy(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    const ClientLogger& log = run->log;
    log.LogDebug("Decrypting TLS layer for %v", {conn.remoteAddress()});
    std::shared_ptr<asio::ssl::context> config = ReverseProxy::instance().tlsConfig();
    if (!config) {
        log.LogError("Missing TLS config, can't serve TLS connection %v", {conn.remoteAddress()});
        co_await refuse(conn, "Error:This Brevia Haven server doesn't support SSL connections");
        co_return;
    }
    // The layer reads the socket itself, the client's first bytes still in it.
    auto tls = std::make_shared<TlsLayer>(conn.tcp(), std::move(config));
    const breviaTCPConn decrypted = conn.wrap(tls);
    // The handshake and the first 8 decrypted bytes, under the peek's deadline.
    const PeekResult peek = co_await peekDecrypted(decrypted, run->peekTimeout, *tls);
    if (!peek.replay) {
        log.LogError("%v", {peek.error});
        decrypted.close();
        co_return;
    }
    if (looksLikeTolvik(peek.replay->head()) && handOverSession(log, decrypted, *tls, *peek.replay))
        co_return;
    if (looksLikeTolvik(peek.replay->head()))
        co_await proxyBrevia(run, decrypted.wrap(peek.replay));
    else
        co_await proxyHTTPS(run, decrypted.wrap(peek.replay));
}

bool ReverseProxy::LoadTLSConfig()
{
    Locking::ScopedLock lock(m_settingsMutex);
    if (!m_settings)
        return false;
    if (!m_settings->tlsAllowed())
        return true;
    const tlsutils::LoadResult loaded =
        tlsutils::LoadX509KeyPair(m_settings->SslCertFile, m_settings->SslChainFile, m_settings->SslKeyFile);
    for (const std::string& warning : loaded.warnings)
        m_runLogger.LogWarning("%v", {warning});
    if (!loaded.certificate) {
        m_runLogger.LogError("Failed to load SSL certificates: %v", {loaded.error});
        return false;
    }
    std::shared_ptr<asio::ssl::context> config = tlsutils::CreateTLSConfig(*loaded.certificate);
    Locking::ScopedLock tlsLock(m_tlsMutex);
    if (m_tlsConfig)
        m_runLogger.LogInfo("Reloaded TLS config");
    m_tlsConfig = std::move(config);
    return true;
}

} // namespace Gantry

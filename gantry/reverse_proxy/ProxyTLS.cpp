// The TLS side of the public port: the current configuration, its loads, and the decrypted stream
// told apart once more (sync or HTTP).
#include "reverse_proxy/ProxyTLS.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/Classify.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ReverseProxy.h"
#include "tlsutils/tlsutils.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace Gantry {

namespace asio = boost::asio;

TlsLayer::TlsLayer(breviaTCPConn below, std::shared_ptr<asio::ssl::context> config)
    : m_config(std::move(config)), m_stream(std::move(below), *m_config)
{
}

asio::awaitable<boost::system::error_code> TlsLayer::handshake()
{
    auto [ec] = co_await m_stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

void TlsLayer::asyncReadSome(asio::mutable_buffer buffer, IoHandler handler)
{
    m_stream.async_read_some(buffer, std::move(handler));
}

void TlsLayer::asyncWriteSome(asio::const_buffer buffer, IoHandler handler)
{
    m_stream.async_write_some(buffer, std::move(handler));
}

asio::awaitable<void> decryptTLSAndProxy(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    const ClientLogger& log = run->log;
    log.LogDebug("Decrypting TLS layer for %v", {conn.remoteAddress()});
    std::shared_ptr<asio::ssl::context> config = ReverseProxy::instance().tlsConfig();
    if (!config) {
        log.LogError("Missing TLS config, can't serve TLS connection %v", {conn.remoteAddress()});
        { auto awaited1 = refuse(conn, "Error:This Brevia Haven server doesn't support SSL connections"); co_await std::move(awaited1); }
        co_return;
    }
    auto tls = std::make_shared<TlsLayer>(conn, std::move(config));
    const breviaTCPConn decrypted = conn.wrap(tls);
    // The handshake and the first 8 decrypted bytes, under the peek's deadline.
    auto awaited2 = peekDecrypted(decrypted, run->peekTimeout, *tls);
    const PeekResult peek = co_await std::move(awaited2);
    if (!peek.replay) {
        log.LogError("%v", {peek.error});
        decrypted.close();
        co_return;
    }
    if (looksLikeTolvik(peek.replay->head()))
        { auto awaited3 = proxyBrevia(run, decrypted.wrap(peek.replay)); co_await std::move(awaited3); }
    else
        { auto awaited4 = proxyHTTPS(run, decrypted.wrap(peek.replay)); co_await std::move(awaited4); }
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

// Classification of a public-port connection by its first 8 bytes: sync protocol to the relay,
// HTTP to the HTTP server, anything else to the TLS layer.
#include "reverse_proxy/Classify.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ProxyTLS.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>

namespace Gantry {

namespace asio = boost::asio;

asio::awaitable<PeekResult> peekRequest(breviaTCPConn conn, std::chrono::milliseconds timeout,
                                        TlsLayer* handshakeFirst)
{
    constexpr size_t kHeadSize = 8;
    // The deadline aborts the socket's pending operations; the caller closes the connection.
    auto timedOut = std::make_shared<bool>(false);
    asio::steady_timer deadline(conn.get_executor(), timeout);
    deadline.async_wait([timedOut, tcp = conn.tcp()](boost::system::error_code ec) {
        if (ec)
            return;
        *timedOut = true;
        tcp->cancel();
    });
    boost::system::error_code ec;
    if (handshakeFirst)
        ec = co_await handshakeFirst->handshake();
    std::string head(kHeadSize, '\0');
    if (!ec)
        std::tie(ec, std::ignore) =
            co_await asio::async_read(conn, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    deadline.cancel();
    PeekResult result;
    if (ec) {
        const std::string why = *timedOut ? std::string("i/o timeout") : ec.message();
        result.error = "Failed to  read " + std::to_string(kHeadSize) + " bytes of " + conn.remoteAddress() +
            " connection, error " + why;
        co_return result;
    }
    result.replay = std::make_shared<replayConn>(conn, std::move(head));
    co_return result;
}

asio::awaitable<void> refuse(breviaTCPConn conn, std::string text)
{
    text.push_back('\0');
    co_await asio::async_write(conn, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    conn.close();
}

asio::awaitable<void> proxyTCP(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    const ClientLogger& log = run->log;
    log.LogDebug("Got TCP connection from %v", {conn.remoteAddress()});
    auto awaited1 = peekRequest(conn, run->peekTimeout);
    const PeekResult peek = co_await std::move(awaited1);
    if (!peek.replay) {
        log.LogError("%v", {peek.error});
        conn.close();
        co_return;
    }
    const std::string& head = peek.replay->head();
    if (looksLikeTolvik(head)) {
        if (run->settings->SSLEnabled) {
            log.LogWarning("Rejecting %v attempt to connect Brevia Server on unencrypted TCP", {conn.remoteAddress()});
            { auto awaited2 = refuse(conn, "Error:This Brevia Haven server doesn't support unencrypted TCP connections"); co_await std::move(awaited2); }
            co_return;
        }
        { auto awaited3 = proxyBrevia(run, conn.wrap(peek.replay), peek.replay); co_await std::move(awaited3); }
    } else if (looksLikeHTTP(head)) {
        { auto awaited4 = proxyHTTP(run, conn.wrap(peek.replay)); co_await std::move(awaited4); }
    } else {
        { auto awaited5 = decryptTLSAndProxy(run, conn.wrap(peek.replay)); co_await std::move(awaited5); }
    }
}

} // namespace Gantry

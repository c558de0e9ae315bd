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

#include <poll.h>

#include <algorithm>

namespace Gantry {

namespace asio = boost::asio;

namespace {

constexpr size_t kHeadSize = 8;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The time limit of a peek: it aborts the socket's pending operations; the caller closes the connection.
class PeekDeadline
{
public:
    PeekDeadline(const breviaTCPConn& conn, std::chrono::milliseconds timeout)
        : m_timedOut(std::make_shared<bool>(false)), m_timer(conn.get_executor(), timeout)
    {
        m_timer.async_wait([timedOut = m_timedOut, tcp = conn.tcp()](boost::system::error_code ec) {
            if (ec)
                return;
            *timedOut = true;
            tcp->cancel();
        });
    }
    ~PeekDeadline() { m_timer.cancel(); }

    bool passed() const { return *m_timedOut; }
    std::string failure(const breviaTCPConn& conn, const boost::system::error_code& ec) const
    {
        const std::string why = passed() ? std::string("i/o timeout") : ec.message();
        return "Failed to  read " + std::to_string(kHeadSize) + " bytes of " + conn.remoteAddress() +
            " connection, error " + why;
    }

private:
    std::shared_ptr<bool> m_timedOut;
    asio::steady_timer m_timer;
};

} // namespace

asio::awaitable<SocketPeek> peekInSocket(breviaTCPConn conn, std::chrono::milliseconds timeout)
{
    PeekDeadline deadline(conn, timeout);
    asio::ip::tcp::socket& socket = conn.tcp()->socket();
    std::string head(kHeadSize, '\0');
    asio::steady_timer pause(conn.get_executor());
    auto wait = std::chrono::milliseconds(1);
    boost::system::error_code ec;
    for (;;) {
        size_t n = 0;
        std::tie(ec, n) = co_await socket.async_receive(asio::buffer(head), asio::socket_base::message_peek, kTuple);
        if (ec || n >= kHeadSize)
            break;
        // A client that sent part of the head and then ended its stream is at its end, as a read would find.
        pollfd ended{socket.native_handle(), POLLRDHUP, 0};
        if (::poll(&ended, 1, 0) == 1 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            ec = asio::error::eof;
            break;
        }
        // Part of the head has come. A peek finds the same bytes at once, so the rest is looked for in growing steps.
        pause.expires_after(wait);
        co_await pause.async_wait(kTuple);
        if (deadline.passed()) {
            ec = asio::error::timed_out;
            break;
        }
        wait = std::min(wait * 2, std::chrono::milliseconds(50));
    }
    SocketPeek result;
    if (ec) {
        result.error = deadline.failure(conn, ec);
        co_return result;
    }
    result.ok = true;
    result.head = std::move(head);
    co_return result;
}

asio::awaitable<PeekResult> peekRequest(breviaTCPConn conn, std::chrono::milliseconds timeout,
                                        TlsLayer* handshakeFirst)
{
    PeekDeadline deadline(conn, timeout);
    boost::system::error_code ec;
    if (handshakeFirst)
        ec = co_await handshakeFirst->handshake();
    std::string head(kHeadSize, '\0');
    if (!ec)
        std::tie(ec, std::ignore) = co_await asio::async_read(conn, asio::buffer(head), kTuple);
    PeekResult result;
    if (ec) {
        result.error = deadline.failure(conn, ec);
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
    // A plain sync connection goes to the sync server with its bytes unread, so the head stays in the socket
    // until the kind is known; every other kind reads it and has it replayed.
    auto awaited0 = peekInSocket(conn, run->peekTimeout);
    const SocketPeek inSocket = co_await std::move(awaited0);
    if (!inSocket.ok) {
        log.LogError("%v", {inSocket.error});
        conn.close();
        co_return;
    }
    if (looksLikeTolvik(inSocket.head) && !run->settings->SSLEnabled && handOverPlain(log, conn))
        co_return;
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

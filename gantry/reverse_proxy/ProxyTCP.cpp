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

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace Gantry {

namespace asio = boost::asio;

namespace {

constexpr size_t kHeadSize = 8;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string headFailure(const breviaTCPConn& conn, const std::string& why)
{
    return "Failed to  read " + std::to_string(kHeadSize) + " bytes of " + conn.remoteAddress() +
        " connection, error " + why;
}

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
        return headFailure(conn, passed() ? std::string("i/o timeout") : ec.message());
    }

private:
    std::shared_ptr<bool> m_timedOut;
    asio::steady_timer m_timer;
};

// Whether the client has ended its stream: its end has come (or the socket is no longer open both ways).
bool clientEnded(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_ESTABLISHED;
}

// Reads the head that a peek found whole in the socket, so that it is served from memory from then on.
PeekResult takePeeked(const breviaTCPConn& conn, std::string head)
{
    const ssize_t n = ::recv(conn.tcp()->socket().native_handle(), head.data(), head.size(), MSG_DONTWAIT);
    PeekResult result;
    if (n < 0)
        result.error = headFailure(conn, boost::system::error_code(errno, boost::system::system_category()).message());
    else if (size_t(n) < head.size())
        result.error = headFailure(conn, asio::error::make_error_code(asio::error::eof).message());
    else
        result.replay = std::make_shared<replayConn>(conn, std::move(head));
    return result;
}

} // namespace

asio::awaitable<SocketPeek> peekInSocket(breviaTCPConn conn, std::chrono::milliseconds timeout)
{
    PeekDeadline deadline(conn, timeout);
    asio::ip::tcp::socket& socket = conn.tcp()->socket();
    // With the low watermark at the head's size the socket turns readable only once the whole head has
    // come or the client has ended its stream.
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::receive_low_watermark(int(kHeadSize)), ec);
    std::string head(kHeadSize, '\0');
    // The socket can be reported readable before the head is there (a busy machine shows it): then the
    // wait goes on, until the head, the end of the client's stream, or the deadline.
    while (!ec) {
        std::tie(ec) = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, kTuple);
        if (ec)
            break;
        const ssize_t n = ::recv(socket.native_handle(), head.data(), kHeadSize, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            ec = boost::system::error_code(errno, boost::system::system_category());
        else if (n == 0 || (size_t(n) < kHeadSize && clientEnded(socket.native_handle())))
            ec = asio::error::eof;
        else if (size_t(n) == kHeadSize)
            break;
    }
    // Back to the default, so that whoever reads the socket next sees every byte as it comes.
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_low_watermark(1), ignored);
    SocketPeek result;
    if (ec) {
        result.error = deadline.failure(conn, ec);
        co_return result;
    }
    result.ok = true;
    result.head = std::move(head);
    co_return result;
}

asio::awaitable<PeekResult> peekDecrypted(breviaTCPConn conn, std::chrono::milliseconds timeout, TlsLayer& tls)
{
    PeekDeadline deadline(conn, timeout);
    boost::system::error_code ec = co_await tls.handshake();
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
    const SocketPeek inSocket = co_await peekInSocket(conn, run->peekTimeout);
    if (!inSocket.ok) {
        log.LogError("%v", {inSocket.error});
        conn.close();
        co_return;
    }
    if (looksLikeTolvik(inSocket.head) && !run->settings->SSLEnabled && handOverPlain(log, conn))
        co_return;
    // A TLS client's first bytes stay in the socket, where the TLS layer reads them.
    if (!looksLikeTolvik(inSocket.head) && !looksLikeHTTP(inSocket.head)) {
        co_await decryptTLSAndProxy(run, conn);
        co_return;
    }
    const PeekResult taken = takePeeked(conn, inSocket.head);
    if (!taken.replay) {
        log.LogError("%v", {taken.error});
        conn.close();
        co_return;
    }
    const std::shared_ptr<replayConn>& replay = taken.replay;
    const std::string& head = replay->head();
    if (looksLikeTolvik(head)) {
        if (run->settings->SSLEnabled) {
            log.LogWarning("Rejecting %v attempt to connect Brevia Server on unencrypted TCP", {conn.remoteAddress()});
            co_await refuse(conn, "Error:This Brevia Haven server doesn't support unencrypted TCP connections");
            co_return;
        }
        co_await proxyBrevia(run, conn.wrap(replay), replay);
    } else {
        co_await proxyHTTP(run, conn.wrap(replay));
    }
}

} // namespace Gantry

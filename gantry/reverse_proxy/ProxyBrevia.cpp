// The sync relay: a connection recognised as the sync protocol is copied byte for byte to the sync
// server, and registered under the local port of the outgoing socket so the server can ask for the
// client's real address.
#include "reverse_proxy/ConnectionRegistry.h"
#include "reverse_proxy/ProxyTasks_p.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Gantry {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr size_t kRelayBuffer = 128 * 1024;
// The pipe of a plain relay direction holds this much; it takes pages, not a copy of them.
constexpr size_t kPipeSize = 1024 * 1024;

template <typename From, typename To>
asio::awaitable<void> copy(From& from, To& to)
{
    std::vector<char> buffer(kRelayBuffer);
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            auto [writeError, written] =
                co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
            if (writeError)
                co_return;
        }
        if (readError)
            co_return;
    }
}

// A pipe that carries one direction of a plain relay.
class Pipe
{
public:
    Pipe()
    {
        if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
        else
            ::fcntl(m_fds[1], F_SETPIPE_SZ, int(kPipeSize)); // a smaller pipe still works
    }
    ~Pipe()
    {
        if (m_fds[0] >= 0) {
            ::close(m_fds[0]);
            ::close(m_fds[1]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool valid() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }

private:
    int m_fds[2];
};

// Moves bytes from one plain socket to another through a pipe with splice(2): the kernel hands the
// pages on, so no byte is copied through this process. Each step tries the call first and waits for
// the socket only when it would block.
asio::awaitable<void> spliceCopy(tcp::socket& from, tcp::socket& to, const Pipe& pipe)
{
    boost::system::error_code ec;
    from.native_non_blocking(true, ec);
    if (!ec)
        to.native_non_blocking(true, ec);
    if (ec)
        co_return;
    for (;;) {
        const ssize_t n = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr, kPipeSize,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0)
            co_return;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                co_return;
            auto [waitError] = co_await from.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            if (waitError)
                co_return;
            continue;
        }
        for (size_t left = size_t(n); left > 0;) {
            const ssize_t w = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, left,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (w > 0) {
                left -= size_t(w);
                continue;
            }
            if (w == 0 || (errno != EAGAIN && errno != EINTR))
                co_return;
            auto [waitError] = co_await to.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
            if (waitError)
                co_return;
        }
    }
}

asio::awaitable<void> serverToClient(std::shared_ptr<tcp::socket> server, breviaTCPConn client,
                                     std::shared_ptr<Pipe> pipe)
{
    if (pipe)
        { auto awaited1 = spliceCopy(*server, client.tcp()->socket(), *pipe); co_await std::move(awaited1); }
    else
        { auto awaited1 = copy(*server, client); co_await std::move(awaited1); }
    client.close();
}

void closeSocket(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace

asio::awaitable<void> proxyBrevia(std::shared_ptr<ProxyRun> run, breviaTCPConn conn,
                                  std::shared_ptr<replayConn> plainHead)
{
    const ClientLogger& log = run->log;
    const std::string client = conn.remoteAddress();
    log.LogDebug("Proxy client %v to brevia", {client});
    const reverseProxySettings& s = *run->settings;
    const std::string target = s.BreviaServerHost + ":" + std::to_string(s.BreviaServerPort);
    auto server = std::make_shared<tcp::socket>(conn.get_executor());
    tcp::resolver resolver(conn.get_executor());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(
        s.BreviaServerHost, std::to_string(s.BreviaServerPort), asio::as_tuple(asio::use_awaitable));
    if (resolveError || endpoints.empty()) {
        log.LogError("Can't proxy client %v to brevia, error %v",
                     {client, "dial tcp " + target + ": " + (resolveError ? resolveError.message() : "no address")});
        conn.close();
        co_return;
    }
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    // The port is bound and registered before the connect, so the sync server finds the entry as
    // soon as it sees the connection.
    boost::system::error_code ec;
    server->open(endpoint.protocol(), ec);
    if (!ec)
        server->bind(tcp::endpoint(endpoint.protocol(), 0), ec);
    tcp::endpoint local;
    if (!ec)
        local = server->local_endpoint(ec);
    if (ec) {
        log.LogError("Failed to parse port from %v: %v", {local.address().to_string(), ec.message()});
        closeSocket(*server);
        conn.close();
        co_return;
    }
    const uint32_t port = local.port();
    ConnectionRegistry::instance().addConnection(port, conn.tcp(), conn.tcp()->remoteIp());
    auto [connectError] = co_await server->async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (connectError) {
        ConnectionRegistry::instance().removeConnection(port);
        log.LogError("Can't proxy client %v to brevia, error %v",
                     {client, "dial tcp " + target + ": " + connectError.message()});
        closeSocket(*server);
        conn.close();
        co_return;
    }
    ClientSocket::tune(*server);

    // A plain client sends what of its peeked head was not yet read through the layer first; then both
    // directions move in the kernel. Without pipes (out of descriptors) or below TLS, the bytes are
    // copied through a buffer.
    std::shared_ptr<Pipe> up, down;
    if (plainHead) {
        up = std::make_shared<Pipe>();
        down = std::make_shared<Pipe>();
        if (!up->valid() || !down->valid())
            up = down = nullptr;
    }
    if (up) {
        auto [headError, headBytes] = co_await asio::async_write(*server, asio::buffer(plainHead->unreplayed()),
                                                                 asio::as_tuple(asio::use_awaitable));
        if (!headError) {
            asio::co_spawn(conn.get_executor(), serverToClient(server, conn, down), asio::detached);
            { auto awaited2 = spliceCopy(conn.tcp()->socket(), *server, *up); co_await std::move(awaited2); }
        }
    } else {
        asio::co_spawn(conn.get_executor(), serverToClient(server, conn, nullptr), asio::detached);
        { auto awaited2 = copy(conn, *server); co_await std::move(awaited2); }
    }
    log.LogDebug("Client %v gone", {client});
    ConnectionRegistry::instance().removeConnection(port);
    closeSocket(*server);
    conn.close();
}

} // namespace Gantry

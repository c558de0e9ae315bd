// The sync relay: a connection recognised as the sync protocol is handed over to the sync server of this
// process when it has one (the socket itself, with its TLS session for a TLS client, or else the decrypted
// stream through a socket pair), or else
// copied byte for byte to the sync server and registered under the local port of the outgoing socket so
// the server can ask for the client's real address.
#include "reverse_proxy/ConnectionRegistry.h"
#include "reverse_proxy/ProxyTLS.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/RelayPump.h"
#include "reverse_proxy/RelayThreads.h"
#include "reverse_proxy/SyncIntake.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <tuple>

namespace Gantry {

namespace asio = boost::asio;
using asio::ip::tcp;
using Pair = asio::local::stream_protocol::socket;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class Side
{
    Client,
    SyncServer,
};

template <typename Socket>
void closeSocket(Socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Closes the socket with a reset, so its peer sees a lost link rather than an orderly end.
template <typename Socket>
void resetSocket(Socket& socket)
{
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Each relayed connection takes two descriptors here and one in the sync server: the soft limit on
// descriptors is raised to the hard one when the first client is relayed.
void raiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    });
}

// Waits until the sync server's side has acknowledged every byte sent to it, or the client has left. A
// loopback server whose accept queue overflowed answers with a SYN cookie and keeps no state until the
// first segment is taken; a second segment sent before that is answered with a reset. So the head goes
// alone, and the rest follows once the server's kernel holds the connection.
asio::awaitable<std::optional<RelayEnd>> untilAcknowledged(tcp::socket& server, int client)
{
    asio::steady_timer timer(server.get_executor());
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(server.native_handle(), SIOCOUTQ, &unacknowledged) != 0)
            co_return RelayEnd{RelayEnd::DestinationFailed, boost::system::error_code(errno, boost::system::system_category())};
        if (unacknowledged == 0)
            co_return std::nullopt;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(server.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            co_return RelayEnd{RelayEnd::DestinationFailed, boost::system::error_code(error, boost::system::system_category())};
        pollfd left{client, POLLRDHUP, 0};
        if (::poll(&left, 1, 0) == 1 && (left.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            co_return RelayEnd{RelayEnd::Closed, {}};
        timer.expires_after(pause);
        co_await timer.async_wait(kTuple);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// One relayed connection: both sockets, the registry entry's port (none for a socket pair), and whether
// the relay has ended it as a whole.
template <typename Socket>
struct Relay
{
    const ClientLogger& log;
    std::string client;
    std::shared_ptr<Socket> server;
    breviaTCPConn conn;
    bool plain;
    std::optional<uint32_t> port;
    bool over = false; // set by the direction that ended the relay; the other one then only stops
};

// Ends the other side in order after a side's orderly end: its stream ends after the bytes already
// passed on. What that side sent and nobody will read is dropped first, since closing over unread bytes
// would reset the connection and could cost its peer the last bytes relayed to it.
template <typename Socket>
void closeInOrder(Socket& socket)
{
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
    char sink[4096];
    while (::recv(socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    socket.close(ignored);
}

// Runs one direction and passes its end on: whichever side ends first ends the relay. An orderly end
// closes the other side once every byte read from the ending side has been passed on; a failure resets
// the other side, so that its peer sees the link lost as it would on a direct connection.
// The registry entry goes before either socket is closed: the closed socket's port is free at once, and a
// sync server that sees the end finds no stale address under it.
template <typename Socket>
asio::awaitable<void> passOn(Relay<Socket>& relay, Side source, asio::awaitable<RelayEnd> pump)
{
    const RelayEnd end = co_await std::move(pump);
    if (end.kind == RelayEnd::Stopped || relay.over)
        co_return;
    relay.over = true;
    if (relay.port)
        ConnectionRegistry::instance().removeConnection(*relay.port, relay.conn.tcp());
    const std::shared_ptr<ClientSocket>& client = relay.conn.tcp();
    if (end.kind == RelayEnd::Closed) {
        if (source == Side::Client) {
            relay.log.LogInfo("Client %v closed the connection, closing it to the sync server", {relay.client});
            closeInOrder(*relay.server);
            client->close();
        } else {
            relay.log.LogInfo("The sync server closed the connection of client %v, closing it to the client",
                              {relay.client});
            if (relay.plain)
                client->closeInOrder();
            else
                relay.conn.close();
            closeSocket(*relay.server);
        }
        co_return;
    }
    const bool clientFailed = (end.kind == RelayEnd::SourceFailed) == (source == Side::Client);
    if (clientFailed) {
        relay.log.LogInfo("The connection of client %v failed (%v), resetting it to the sync server",
                          {relay.client, end.error.message()});
        resetSocket(*relay.server);
        client->close();
    } else {
        relay.log.LogInfo("The sync server's connection of client %v failed (%v), resetting it to the client",
                          {relay.client, end.error.message()});
        client->reset();
        closeSocket(*relay.server);
    }
}

// Both directions of a plain relay, on the relay thread that holds both sockets.
asio::awaitable<void> relayPlain(Relay<tcp::socket>& relay)
{
    tcp::socket& client = relay.conn.tcp()->socket();
    co_await (passOn(relay, Side::SyncServer, splicePump(*relay.server, client)) &&
              passOn(relay, Side::Client, splicePump(client, *relay.server)));
}

// How the relay ended before its directions started, as one of them would report it.
asio::awaitable<RelayEnd> endedEarly(RelayEnd end)
{
    co_return end;
}

// Hands the decrypted stream of a TLS client to this process's sync server through a socket pair, told the
// client's address, and copies between the pair and the client until either ends. False when no sync
// server here took the pair: the caller relays instead.
asio::awaitable<bool> handOverDecrypted(const ClientLogger& log, breviaTCPConn conn)
{
    if (!SyncIntake::instance().present())
        co_return false;
    const std::string client = conn.remoteAddress();
    auto ours = std::make_shared<Pair>(conn.get_executor());
    int pair[2] = {-1, -1};
    boost::system::error_code ec;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        ec = boost::system::error_code(errno, boost::system::system_category());
    else
        ours->assign(asio::local::stream_protocol(), pair[0], ec);
    if (ec) {
        log.LogError("Can't proxy client %v to brevia, error %v", {client, ec.message()});
        for (const int fd : pair)
            if (fd >= 0)
                ::close(fd);
        conn.close();
        co_return true;
    }
    if (!SyncIntake::instance().handOver(pair[1], conn.tcp()->remoteIp())) {
        ::close(pair[1]);
        closeSocket(*ours);
        co_return false;
    }
    log.LogDebug("Handed client %v over to brevia", {client});
    Relay<Pair> relay{log, client, ours, conn, false, std::nullopt};
    co_await (passOn(relay, Side::SyncServer, copyPump(*ours, relay.conn)) &&
              passOn(relay, Side::Client, copyPump(relay.conn, *ours)));
    log.LogDebug("Client %v gone", {client});
    closeSocket(*ours);
    conn.close();
    co_return true;
}

} // namespace

bool handOverPlain(const ClientLogger& log, const breviaTCPConn& conn)
{
    SyncIntake& intake = SyncIntake::instance();
    if (!intake.present())
        return false;
    const std::string client = conn.remoteAddress();
    const int descriptor = conn.tcp()->release();
    if (descriptor < 0)
        return true;
    if (!intake.handOver(descriptor, {})) {
        // The sync server went away between the two looks: the client is closed, as its port would.
        log.LogError("Can't proxy client %v to brevia, error %v", {client, std::string("the sync server has stopped")});
        ::close(descriptor);
        return true;
    }
    log.LogDebug("Handed client %v over to brevia", {client});
    return true;
}

bool handOverSession(const ClientLogger& log, const breviaTCPConn& conn, TlsLayer& tls, const replayConn& head)
{
    SyncIntake& intake = SyncIntake::instance();
    if (!intake.tlsPresent())
        return false;
    const std::string client = conn.remoteAddress();
    const std::string decrypted(head.unreplayed());
    // From here on neither this thread nor the layer touches the session: the intake passes it on.
    SSL* session = tls.release();
    const int descriptor = conn.tcp()->release();
    if (descriptor < 0 || !session) {
        if (session)
            SSL_free(session);
        if (descriptor >= 0)
            ::close(descriptor);
        return true;
    }
    if (!intake.handOverTls(descriptor, session, decrypted)) {
        log.LogError("Can't proxy client %v to brevia, error %v", {client, std::string("the sync server has stopped")});
        SSL_free(session);
        ::close(descriptor);
        return true;
    }
    log.LogDebug("Handed client %v over to brevia", {client});
    return true;
}

asio::awaitable<void> proxyBrevia(std::shared_ptr<ProxyRun> run, breviaTCPConn conn,
                                  std::shared_ptr<replayConn> plainHead)
{
    const ClientLogger& log = run->log;
    const std::string client = conn.remoteAddress();
    log.LogDebug("Proxy client %v to brevia", {client});
    const bool plain = plainHead != nullptr;
    if (!plain) {
        const bool handedOver = co_await handOverDecrypted(log, conn);
        if (handedOver)
            co_return;
    }
    raiseDescriptorLimit();
    const reverseProxySettings& s = *run->settings;
    const std::string target = s.BreviaServerHost + ":" + std::to_string(s.BreviaServerPort);
    // A plain relay moves its bytes on a relay thread, which holds both of its sockets.
    const asio::any_io_executor relayExecutor =
        plain ? asio::any_io_executor(RelayThreads::instance().next()) : conn.get_executor();
    auto server = std::make_shared<tcp::socket>(relayExecutor);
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
        ConnectionRegistry::instance().removeConnection(port, conn.tcp());
        log.LogError("Can't proxy client %v to brevia, error %v",
                     {client, "dial tcp " + target + ": " + connectError.message()});
        closeSocket(*server);
        conn.close();
        co_return;
    }
    ClientSocket::tune(*server);

    // The head goes first and alone; the rest follows once the sync server holds the connection.
    std::string head;
    boost::system::error_code headError;
    if (plainHead) {
        head = std::string(plainHead->unreplayed());
    } else {
        head.resize(8);
        std::tie(headError, std::ignore) = co_await asio::async_read(conn, asio::buffer(head), kTuple);
    }
    std::optional<RelayEnd> early;
    if (!headError)
        std::tie(headError, std::ignore) = co_await asio::async_write(*server, asio::buffer(head), kTuple);
    if (headError) {
        early = RelayEnd{RelayEnd::DestinationFailed, headError};
    } else {
        early = co_await untilAcknowledged(*server, conn.tcp()->socket().native_handle());
    }
    Relay<tcp::socket> relay{log, client, server, conn, plain, port};
    if (!early && plain && !conn.tcp()->moveTo(relayExecutor))
        early = RelayEnd{RelayEnd::SourceFailed, asio::error::bad_descriptor};
    if (early) {
        co_await passOn(relay, Side::Client, endedEarly(*early));
    } else if (plain) {
        co_await asio::co_spawn(relayExecutor, relayPlain(relay), asio::use_awaitable);
    } else {
        co_await (passOn(relay, Side::SyncServer, copyPump(*server, relay.conn)) &&
                  passOn(relay, Side::Client, copyPump(relay.conn, *server)));
    }
    log.LogDebug("Client %v gone", {client});
    ConnectionRegistry::instance().removeConnection(port, conn.tcp());
    closeSocket(*server);
    conn.close();
}

} // namespace Gantry

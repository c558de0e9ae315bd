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

#include <vector>

namespace Gantry {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr size_t kRelayBuffer = 128 * 1024;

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

asio::awaitable<void> serverToClient(std::shared_ptr<tcp::socket> server, breviaTCPConn client)
{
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

asio::awaitable<void> proxyBrevia(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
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

    asio::co_spawn(conn.get_executor(), serverToClient(server, conn), asio::detached);
    { auto awaited2 = copy(conn, *server); co_await std::move(awaited2); }
    log.LogDebug("Client %v gone", {client});
    ConnectionRegistry::instance().removeConnection(port);
    closeSocket(*server);
    conn.close();
}

} // namespace Gantry

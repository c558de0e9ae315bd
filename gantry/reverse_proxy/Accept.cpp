// The two accept loops of a run: the public port, whose connections are classified each on a task
// of its own, and the plain-HTTP redirect port, whose connections go straight to the HTTP server.
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ReverseProxy.h"

#include "reverse_proxy/ProxyEngine.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>

namespace Gantry {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Failures that pass: out of descriptors or buffers, an interrupted call, a connection that went
// before it was taken.
bool isTemporary(const boost::system::error_code& ec)
{
    if (ec.category() != boost::system::system_category())
        return false;
    switch (ec.value()) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

std::string durationText(std::chrono::milliseconds d)
{
    if (d.count() >= 1000 && d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// A wildcard address takes IPv4 and IPv6 clients alike.
std::optional<tcp::endpoint> listenEndpoint(const std::string& address, uint64_t port, std::string& error)
{
    if (port > 65535) {
        error = "listen tcp " + address + ":" + std::to_string(port) + ": invalid port";
        return std::nullopt;
    }
    if (address.empty() || address == "0.0.0.0" || address == "::")
        return tcp::endpoint(tcp::v6(), uint16_t(port));
    boost::system::error_code ec;
    const asio::ip::address a = asio::ip::make_address(address, ec);
    if (!ec)
        return tcp::endpoint(a, uint16_t(port));
    asio::io_context resolverContext;
    tcp::resolver resolver(resolverContext);
    const auto found = resolver.resolve(address, std::to_string(port), ec);
    if (ec || found.empty()) {
        error = "listen tcp " + address + ":" + std::to_string(port) + ": " + (ec ? ec.message() : "no address");
        return std::nullopt;
    }
    return found.begin()->endpoint();
}

} // namespace

std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds last)
{
    if (last.count() == 0)
        return std::chrono::milliseconds(5);
    return std::min(last * 2, std::chrono::milliseconds(1000));
}

asio::awaitable<int> acceptLoopImpl(std::shared_ptr<ProxyRun> run, std::string address, uint64_t port, bool redirect,
                                    std::function<asio::awaitable<void>(tcp::socket)> handler)
{
    const ClientLogger& log = run->log;
    const auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    std::string error;
    const std::optional<tcp::endpoint> endpoint = listenEndpoint(address, port, error);
    boost::system::error_code ec;
    if (endpoint) {
        acceptor->open(endpoint->protocol(), ec);
        if (!ec && endpoint->address().is_v6())
            acceptor->set_option(asio::ip::v6_only(false), ec);
        if (!ec)
            acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor->bind(*endpoint, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            error = "listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message();
    }
    if (!endpoint || ec) {
        log.LogError("Listen on %v:%v failed. Error: %v", {address, port, error});
        co_return 3;
    }
    ReverseProxy::instance().listening(redirect, acceptor->local_endpoint().port());
    if (!redirect && run->publicPortOpen)
        run->publicPortOpen();
    log.LogDebug("Accept loop started");
    // The watcher closes the listening socket on the loop's own strand.
    const uint64_t watcher = run->stop.onFire([acceptor, executor] {
        asio::post(executor, [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    });
    std::chrono::milliseconds delay{0};
    asio::io_context& io = ProxyEngine::instance().io();
    for (;;) {
        // Each connection runs on a strand of its own, so its TLS reads and writes never overlap.
        tcp::socket socket(asio::make_strand(io));
        auto [acceptError] = co_await acceptor->async_accept(socket, asio::as_tuple(asio::use_awaitable));
        if (acceptError) {
            if (run->stop.fired() || !acceptor->is_open()) {
                run->stop.remove(watcher);
                co_return 0;
            }
            if (isTemporary(acceptError)) {
                delay = nextAcceptDelay(delay);
                log.LogWarning("Accept error: %v; retrying in %v", {acceptError.message(), durationText(delay)});
                asio::steady_timer timer(executor, delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            log.LogError("Accept error: %v", {acceptError.message()});
            run->stop.remove(watcher);
            co_return 4;
        }
        ClientSocket::tune(socket);
        co_await handler(std::move(socket));
    }
}

asio::awaitable<int> acceptLoop(std::shared_ptr<ProxyRun> run)
{
    const reverseProxySettings& s = *run->settings;
    std::function<asio::awaitable<void>(tcp::socket)> handler = [run](tcp::socket socket) -> asio::awaitable<void> {
        auto executor = socket.get_executor();
        breviaTCPConn conn(std::make_shared<ClientSocket>(std::move(socket)));
        asio::co_spawn(executor, proxyTCP(run, conn), asio::detached);
        co_return;
    };
    co_return co_await acceptLoopImpl(run, s.BindAddress, s.Port, false, std::move(handler));
}

asio::awaitable<int> redirectLoop(std::shared_ptr<ProxyRun> run)
{
    const reverseProxySettings& s = *run->settings;
    std::function<asio::awaitable<void>(tcp::socket)> handler = [run](tcp::socket socket) -> asio::awaitable<void> {
        breviaTCPConn conn(std::make_shared<ClientSocket>(std::move(socket)));
        co_await proxyHTTP(run, conn);
    };
    co_return co_await acceptLoopImpl(run, s.BindAddress, s.HTTPRedirectPort, true, std::move(handler));
}

} // namespace Gantry

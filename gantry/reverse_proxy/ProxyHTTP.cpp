// The hand-off of HTTP connections to the run's HTTP server, marked plain or inside TLS.
#include "reverse_proxy/ProxyTasks_p.h"

namespace Gantry {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> handOff(std::shared_ptr<ProxyRun> run, breviaTCPConn conn, bool plain)
{
    if (!run->listener) {
        run->log.LogError("HTTP proxy is not running");
        conn.close();
        co_return;
    }
    if (plain)
        run->listener->rememberTCPConn(conn.remoteAddress());
    else
        run->listener->rememberTLSConn(conn.remoteAddress());
    co_await run->listener->enqueueConnection(conn);
}

} // namespace

asio::awaitable<void> proxyHTTP(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    co_await handOff(std::move(run), std::move(conn), true);
}

asio::awaitable<void> proxyHTTPS(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    co_await handOff(std::move(run), std::move(conn), false);
}

} // namespace Gantry

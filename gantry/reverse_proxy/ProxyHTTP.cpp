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
    { auto awaited1 = run->listener->enqueueConnection(conn); co_await std::move(awaited1); }
}

} // namespace

asio::awaitable<void> proxyHTTP(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    { auto awaited2 = handOff(std::move(run), std::move(conn), true); co_await std::move(awaited2); }
}

asio::awaitable<void> proxyHTTPS(std::shared_ptr<ProxyRun> run, breviaTCPConn conn)
{
    { auto awaited3 = handOff(std::move(run), std::move(conn), false); co_await std::move(awaited3); }
}

} // namespace Gantry

#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ProxyLimits.h"
#include "reverse_proxy/ProxyRun.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Gantry {

// An http:// address split into its parts.
struct BackendUrl
{
    std::string host;
    std::string port;
    std::string path;  // without a trailing part of the request
    std::string query; // without "?"
};
std::optional<BackendUrl> parseBackendUrl(const std::string& url, std::string& error);

// Forwards requests to one HTTP back end over kept-alive connections, passing each piece of the
// answer on as it arrives; a protocol upgrade (WebSocket) joins the two connections once the back
// end agrees. Failures become JSON answers: 504 for time-outs, 502 for other
// failures, 503 while the proxy stops. No outgoing proxy is used: the back ends are the server's own.
class BackendProxy
{
public:
    BackendProxy(std::string name, BackendUrl target, std::shared_ptr<ProxyRun> run, backendTimeouts timeouts);

    // Writes the answer to the client; false when the client connection cannot carry another request.
    boost::asio::awaitable<bool> forward(ProxyRequest& request, breviaTCPConn client, std::chrono::seconds overall);

private:
    // A kept-alive connection unless fresh, else a new one; reused tells which it is.
    boost::asio::awaitable<boost::system::error_code> connect(boost::asio::any_io_executor ex,
                                                              std::optional<boost::asio::ip::tcp::socket>& into,
                                                              bool fresh, bool& reused);
    void giveBack(boost::asio::ip::tcp::socket socket);
    std::string targetOf(const ProxyRequest& request) const;

    const std::string m_name;
    const BackendUrl m_target;
    const std::shared_ptr<ProxyRun> m_run;
    const backendTimeouts m_timeouts;
    std::mutex m_poolMutex; // guards the idle connections
    struct Idle
    {
        boost::asio::ip::tcp::socket socket;
        std::chrono::steady_clock::time_point since;
    };
    std::deque<Idle> m_idle;
};

} // namespace Gantry

#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/BackendConnection.h"
#include "reverse_proxy/BackendUrl.h"
#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ProxyLimits.h"
#include "reverse_proxy/ProxyRun.h"
#include "reverse_proxy/RequestBody.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// Forwards requests to one HTTP or HTTPS back end over kept-alive connections. The request's body
// and the answer's go on piece by piece as they arrive, each side waiting while the other is slow;
// interim answers (100 Continue) are passed on and the final answer always follows; a protocol
// upgrade (WebSocket) joins the two connections once the back end agrees. Failures become JSON
// answers: 504 for time-outs, 502 for other failures, 503 while the proxy stops; a client that goes
// away cancels its request. No outgoing proxy is used: the back ends are the server's own.
class BackendProxy
{
public:
    BackendProxy(std::string name, BackendUrl target, std::shared_ptr<ProxyRun> run, backendTimeouts timeouts);
    ~BackendProxy();

    // Writes the answer to the client; false when the client connection cannot carry another request.
    // The request's body comes from body as the client sends it.
    boost::asio::awaitable<bool> forward(ProxyRequest& request, RequestBody& body, breviaTCPConn client,
                                         std::chrono::seconds overall);
    // The same with the body held in the request.
    boost::asio::awaitable<bool> forward(ProxyRequest& request, breviaTCPConn client, std::chrono::seconds overall);

private:
    struct Exchange;
    boost::asio::awaitable<bool> exchange(std::shared_ptr<Exchange> x, ProxyRequest& request, RequestBody& body,
                                          breviaTCPConn client, std::chrono::seconds overall);
    static boost::asio::awaitable<void> pumpBody(std::shared_ptr<Exchange> x, RequestBody& body);
    static boost::asio::awaitable<void> finishBody(std::shared_ptr<Exchange> x, RequestBody& body, breviaTCPConn client);

    // A kept-alive connection unless fresh, else a new one; reused tells which it is.
    boost::asio::awaitable<boost::system::error_code> connect(boost::asio::any_io_executor ex,
                                                              std::optional<BackendConnection>& into, bool fresh,
                                                              bool& reused);
    void giveBack(BackendConnection connection);
    std::string targetOf(const ProxyRequest& request) const;

    const std::string m_name;
    const BackendUrl m_target;
    const std::shared_ptr<ProxyRun> m_run;
    const backendTimeouts m_timeouts;
    std::unique_ptr<boost::asio::ssl::context> m_tls; // for an https back end
    Locking::Mutex m_poolMutex; // guards the idle connections
    struct Idle
    {
        BackendConnection connection;
        std::chrono::steady_clock::time_point since;
    };
    std::deque<Idle> m_idle LOCKING_GUARDED_BY(m_poolMutex);
};

} // namespace Gantry

#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/AuthGateway.h"
#include "reverse_proxy/BackendProxy.h"
#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/ConnectionCaps.h"
#include "restapi_frontend/HeldBodyBudget.h"
#include "reverse_proxy/ProxyLimits.h"
#include "reverse_proxy/ProxyRun.h"
#include "reverse_proxy/RequestBody.h"
#include "reverse_proxy/SpaHandler.h"
#include "reverse_proxy/WsBridge.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

class H2cSession;

// The front door of the proxy's HTTP server: plain requests redirected to HTTPS while TLS is on,
// a deadline and the in-flight count on every request, then routing to the REST front end or the
// dashboard. One per run; its fields never change after it is built.
class reverseProxyHandler : public std::enable_shared_from_this<reverseProxyHandler>
{
public:
    // Null, with the failure's text, when a back-end address or the static directory is unusable.
    static std::shared_ptr<reverseProxyHandler> createServer(std::shared_ptr<ProxyRun> run, std::string& error);

    // Serves one connection's requests until it closes or the server shuts down; the task holds the door.
    static boost::asio::awaitable<void> serveConnection(std::shared_ptr<reverseProxyHandler> door, breviaTCPConn conn);
    // Closes idle connections now and every other one after 5 s.
    void shutdown();

    const inflightGauge& inflight() const { return m_inflight; }

private:
    reverseProxyHandler(std::shared_ptr<ProxyRun> run, backendTimeouts timeouts);

    boost::asio::awaitable<void> serve(breviaTCPConn conn);
    boost::asio::awaitable<bool> ServeHTTP(ProxyRequest& request, RequestBody& body, breviaTCPConn conn);
    // Reads the body into the request, at most limit bytes and within the budget of bodies held in
    // memory, which it holds until the hold goes; none when the request was refused or the client has gone.
    boost::asio::awaitable<std::optional<HeldBodyBudget::Hold>> readWhole(ProxyRequest& request, RequestBody& body,
                                                                          breviaTCPConn conn, uint64_t limit);
    boost::asio::awaitable<bool> redirectToHTTPS(const ProxyRequest& request, breviaTCPConn conn);
    boost::asio::awaitable<bool> proxyToDashboard(ProxyRequest& request, RequestBody& body, breviaTCPConn conn,
                                                  std::chrono::seconds overall);
    std::string getRedirectHost(const ProxyRequest& request, breviaTCPConn conn) const;

    void setBusy(uint64_t id, bool busy);
    // The cleartext HTTP/2 session of connection `id`: this door serves its streams, and the
    // connection counts as busy while any of them runs.
    std::shared_ptr<H2cSession> h2cSession(breviaTCPConn conn, uint64_t id);

    std::shared_ptr<ProxyRun> m_run;
    backendTimeouts m_timeouts;
    clientTimeouts m_clientTimeouts;
    inflightGauge m_inflight;
    std::unique_ptr<BackendProxy> m_api;
    std::unique_ptr<BackendProxy> m_dashboardProxy;
    std::shared_ptr<spaHandler> m_spa;
    std::shared_ptr<authGateway> m_gateway; // only with the dashboard served from files
    std::shared_ptr<wsBridge> m_ws;          // likewise
    std::shared_ptr<HeldBodyBudget> m_heldBodies;
    std::shared_ptr<ConnectionCaps> m_caps;
    std::string m_proxyPort;
    std::string m_dashboardPort;

    struct Open
    {
        breviaTCPConn conn;
        bool busy;
    };
    Locking::Mutex m_mutex; // guards the open connections and the shutdown mark
    std::map<uint64_t, Open> m_open LOCKING_GUARDED_BY(m_mutex);
    uint64_t m_nextId LOCKING_GUARDED_BY(m_mutex) = 1;
    bool m_shuttingDown LOCKING_GUARDED_BY(m_mutex) = false;
    std::unique_ptr<boost::asio::steady_timer> m_grace;
};

} // namespace Gantry

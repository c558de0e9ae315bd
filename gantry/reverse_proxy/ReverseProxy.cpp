/*
 * Runs one proxy session from start to stop on the thread that asked for it, while the network
 * work happens in coroutines on the engine's loop. A start claims the running flag, parses the
 * settings, loads TLS, spawns the HTTP task and the accept loops, then blocks until the first loop
 * result arrives. That result fires the run's stop signal, and the remaining tasks are waited for
 * before the call returns. Stops and updates come from other threads and reach the run through
 * members guarded by separate mutexes.
 */
#include "reverse_proxy/ReverseProxy.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "reverse_proxy/ProxyEngine.h"
#include "reverse_proxy/ProxyTasks_p.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <deque>
#include <exception>

namespace Gantry {

namespace asio = boost::asio;

namespace {

// The result codes of the accept loops, and the completion of the HTTP server task.
class RunResults
{
public:
    void push(int code)
    {
        Locking::ScopedLock lock(m_mutex);
        m_codes.push_back(code);
        m_changed.notify_all();
    }
    // Blocks until a code is there and removes it, so codes come out in order of arrival. The
    // caller takes at most one per spawned accept loop; one more call would wait forever.
    int take()
    {
        Locking::UniqueLock lock(m_mutex);
        m_changed.wait(lock.native(), [this]() LOCKING_REQUIRES(m_mutex) { return !m_codes.empty(); });
        const int code = m_codes.front();
        m_codes.pop_front();
        return code;
    }
    void httpDone()
    {
        Locking::ScopedLock lock(m_mutex);
        m_httpDone = true;
        m_changed.notify_all();
    }
    void waitHttpDone()
    {
        Locking::UniqueLock lock(m_mutex);
        // The flag stays set once raised, so a completion that came before this wait is not
        // missed.
        m_changed.wait(lock.native(), [this]() LOCKING_REQUIRES(m_mutex) { return m_httpDone; });
    }

private:
    Locking::Mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_codes LOCKING_GUARDED_BY(m_mutex);
    bool m_httpDone LOCKING_GUARDED_BY(m_mutex) = false;
};

} // namespace

ReverseProxy& ReverseProxy::instance()
{
    // Never destroyed: the proxy's threads may reach it until the process ends.
    static ReverseProxy* proxy = new ReverseProxy;
    return *proxy;
}

int32_t ReverseProxy::StartReverseProxy(ClientLogger log, std::string settingsJson, std::function<void()> publicPortOpen)
{
    {
        Locking::ScopedLock lock(m_runningMutex);
        // Check and set share one lock: of two concurrent starts one goes on, and the other
        // returns 1 without touching the run in progress.
        if (m_running) {
            log.LogError("ReverseProxy already started");
            return 1;
        }
        m_running = true;
        m_stopRequested = false;
        m_logger = log;
    }
    // Stands when run() throws a std::exception, which is logged; the cleanup below still happens.
    int32_t result = 2;
    try {
        result = run(log, settingsJson, std::move(publicPortOpen));
    } catch (const std::exception& e) {
        log.LogError("Reverse proxy failed: %v", {e.what()});
    }
    {
        Locking::ScopedLock lock(m_portsMutex);
        m_publicPort.reset();
        m_redirectPort.reset();
    }
    // The running flag falls after the ports are cleared, so this cleanup can't wipe the ports of
    // a new start.
    Locking::ScopedLock lock(m_runningMutex);
    m_running = false;
    m_stopRequested = false;
    // Null again, so that a stop early in the next start is remembered instead of firing the
    // finished run's signal.
    m_cancel = nullptr;
    return result;
}

int32_t ReverseProxy::run(const ClientLogger& log, const std::string& settingsJson, std::function<void()> publicPortOpen)
{
    const ParsedSettings parsed = parseCSettings(settingsJson);
    if (!parsed.settings) {
        log.LogError("Can't parse settings. Error: %v", {parsed.error});
        return 2;
    }
    const reverseProxySettings& s = *parsed.settings;
    {
        Locking::ScopedLock lock(m_settingsMutex);
        m_settings = parsed.settings;
        // Kept apart from m_settings because an update replaces this value alone, while the parsed
        // settings stay constant.
        m_redirectHost = s.RedirectHost;
        m_runLogger = log;
    }
    if (!LoadTLSConfig()) {
        Locking::ScopedLock lock(m_settingsMutex);
        m_settings.reset();
        return 2;
    }
    if (s.tlsAllowed())
        log.LogInfo("StartReverseProxy %v:%v @ %v, SSL, http redirect: %v [port %v]",
                    {s.BindAddress, s.Port, s.RedirectHost, s.HTTPRedirectEnabled, s.HTTPRedirectPort});
    else
        log.LogInfo("StartReverseProxy %v:%v @ %v, TCP", {s.BindAddress, s.Port, s.RedirectHost});
    log.LogInfo("Brevia server: %v:%v", {s.BreviaServerHost, s.BreviaServerPort});
    log.LogInfo("Restapi: %v:%v", {s.RestapiHost, s.RestapiPort});
    log.LogInfo("Dashboard: %v", {s.DashboardURL});

    asio::io_context& io = ProxyEngine::instance().io();
    auto run = std::make_shared<ProxyRun>();
    run->log = log;
    run->settings = parsed.settings;
    run->listener = std::make_shared<queueListener>(io.get_executor());
    run->publicPortOpen = std::move(publicPortOpen);
    {
        Locking::ScopedLock lock(m_portsMutex);
        run->peekTimeout = m_peekTimeout;
    }
    bool stopEarly = false;
    {
        Locking::ScopedLock lock(m_runningMutex);
        // Storing the function and reading the early request under one lock leaves no gap: a stop
        // either finds m_cancel or has already set m_stopRequested. The captured pointer keeps the
        // run alive for a caller that still holds a copy of the function.
        m_cancel = [run] { run->stop.fire(); };
        stopEarly = m_stopRequested;
    }
    // A stop that came before the stop function existed ends the run as soon as it begins.
    if (stopEarly)
        run->stop.fire();

    auto results = std::make_shared<RunResults>();
    // A loop that ends with a std::exception is logged and counted as code 4, so run() still
    // receives a result for it.
    const auto pushCode = [results, log](std::exception_ptr e, int code) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log.LogError("Accept error: %v", {ex.what()});
            }
            code = 4;
        }
        results->push(code);
    };
    // An exception from this task is dropped but still counts as completion, as waitHttpDone()
    // would otherwise block forever.
    asio::co_spawn(asio::make_strand(io), startHTTPProxy(run), [results](std::exception_ptr) { results->httpDone(); });
    asio::co_spawn(asio::make_strand(io), acceptLoop(run), pushCode);
    if (s.HTTPRedirectEnabled)
        asio::co_spawn(asio::make_strand(io), redirectLoop(run), pushCode);

    // Whichever loop ends first decides the return value. If the public listener ends with 3, the
    // stop fires, the redirect loop's code is taken and dropped, and run() returns 3.
    const int first = results->take();
    run->stop.fire();
    if (s.HTTPRedirectEnabled)
        results->take();
    results->waitHttpDone();
    {
        Locking::ScopedLock lock(m_settingsMutex);
        m_settings.reset();
    }
    log.LogInfo("Reverse proxy shutdown successful");
    return first;
}

void ReverseProxy::UpdateReverseProxySettings(std::string_view settingsJson)
{
    // Held through parsing and logging, so the run can't drop its settings or change m_runLogger
    // midway.
    Locking::ScopedLock lock(m_settingsMutex);
    if (!m_settings)
        return;
    const ClientLogger& log = m_runLogger;
    const ParsedSettings parsed = parseCSettings(settingsJson);
    if (!parsed.settings) {
        log.LogError("Can't parse settings. Error: %v", {parsed.error});
        return;
    }
    if (parsed.settings->RedirectHost != m_redirectHost) {
        log.LogInfo("UpdateReverseProxySettings RedirectHost: %v", {parsed.settings->RedirectHost});
        m_redirectHost = parsed.settings->RedirectHost;
    }
}

void ReverseProxy::StopReverseProxy()
{
    std::function<void()> cancel;
    ClientLogger log;
    {
        Locking::ScopedLock lock(m_runningMutex);
        if (!m_running)
            return;
        if (!m_cancel) {
            // The start has not made its stop signal yet: remember the request for it.
            m_stopRequested = true;
            return;
        }
        // Copied out so that the signal fires without the lock, which the ending run needs for its
        // own cleanup.
        cancel = m_cancel;
        log = m_logger;
    }
    log.LogInfo("Signaling reverse proxy to stop");
    cancel();
}

std::string ReverseProxy::redirectHost() const
{
    Locking::ScopedLock lock(m_settingsMutex);
    return m_redirectHost;
}

std::shared_ptr<asio::ssl::context> ReverseProxy::tlsConfig() const
{
    Locking::ScopedLock lock(m_tlsMutex);
    // The returned pointer keeps this context alive for its holder even if m_tlsConfig is replaced
    // meanwhile.
    return m_tlsConfig;
}

std::optional<uint16_t> ReverseProxy::waitForPublicPort(std::chrono::milliseconds limit)
{
    Locking::UniqueLock lock(m_portsMutex);
    // Returns at once if the port is already known. Both ports share the condition variable, so
    // the predicate sorts out wake-ups for the other one; after a timeout the result is empty.
    m_portsChanged.wait_for(lock.native(), limit, [this]() LOCKING_REQUIRES(m_portsMutex) { return m_publicPort.has_value(); });
    return m_publicPort;
}

std::optional<uint16_t> ReverseProxy::waitForRedirectPort(std::chrono::milliseconds limit)
{
    Locking::UniqueLock lock(m_portsMutex);
    m_portsChanged.wait_for(lock.native(), limit, [this]() LOCKING_REQUIRES(m_portsMutex) { return m_redirectPort.has_value(); });
    return m_redirectPort;
}

void ReverseProxy::listening(bool redirect, uint16_t port)
{
    Locking::ScopedLock lock(m_portsMutex);
    (redirect ? m_redirectPort : m_publicPort) = port;
    m_portsChanged.notify_all();
}

void ReverseProxy::setPeekTimeout(std::chrono::milliseconds timeout)
{
    Locking::ScopedLock lock(m_portsMutex);
    // run() copies this value while setting up, so a later change leaves that run's copy as it
    // was.
    m_peekTimeout = timeout;
}

} // namespace Gantry

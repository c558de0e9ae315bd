#pragma once

#include "interop/ClientLogger.h"
#include "locking/Mutex.h"
#include "reverse_proxy/Settings.h"

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

struct ProxyRun;

// The reverse proxy of the loaded library: one run at a time, started on the caller's thread and
// blocking it until the stop. Updates, stops and TLS reloads come from other threads. The settings
// lock is taken before the TLS lock; no other lock nests.
class ReverseProxy
{
public:
    static ReverseProxy& instance();

    // 0 stopped, 1 already running, 2 settings or TLS material unusable, 3 a listener failed to
    // open, 4 a listener failed with an accept error that is not temporary. publicPortOpen, when
    // given, is called once on a proxy thread as soon as the public port takes connections.
    int32_t StartReverseProxy(ClientLogger log, std::string settingsJson, std::function<void()> publicPortOpen = {});
    void UpdateReverseProxySettings(std::string_view settingsJson);
    void StopReverseProxy();
    bool LoadTLSConfig();

    std::string redirectHost() const;
    std::shared_ptr<boost::asio::ssl::context> tlsConfig() const;

    // The ports the current run listens on, once they are open (for callers that asked for port 0).
    std::optional<uint16_t> waitForPublicPort(std::chrono::milliseconds limit);
    std::optional<uint16_t> waitForRedirectPort(std::chrono::milliseconds limit);
    void listening(bool redirect, uint16_t port);
    // How long a new connection may take to send its first bytes; 30 s unless a test shortens it.
    void setPeekTimeout(std::chrono::milliseconds timeout);

private:
    ReverseProxy() = default;
    int32_t run(const ClientLogger& log, const std::string& settingsJson, std::function<void()> publicPortOpen);

    mutable Locking::Mutex m_runningMutex; // guards running, cancel, the early stop and the logger
    bool m_running LOCKING_GUARDED_BY(m_runningMutex) = false;
    bool m_stopRequested LOCKING_GUARDED_BY(m_runningMutex) = false;
    std::function<void()> m_cancel LOCKING_GUARDED_BY(m_runningMutex);
    ClientLogger m_logger LOCKING_GUARDED_BY(m_runningMutex);

    mutable Locking::Mutex m_settingsMutex; // guards the current settings and their redirect host
    std::shared_ptr<const reverseProxySettings> m_settings LOCKING_GUARDED_BY(m_settingsMutex);
    std::string m_redirectHost LOCKING_GUARDED_BY(m_settingsMutex);
    ClientLogger m_runLogger; // the current run's, for the lines of updates and TLS loads

    mutable Locking::Mutex m_tlsMutex;
    std::shared_ptr<boost::asio::ssl::context> m_tlsConfig LOCKING_GUARDED_BY(m_tlsMutex);

    Locking::Mutex m_portsMutex;
    std::condition_variable m_portsChanged;
    std::optional<uint16_t> m_publicPort LOCKING_GUARDED_BY(m_portsMutex);
    std::optional<uint16_t> m_redirectPort LOCKING_GUARDED_BY(m_portsMutex);
    std::chrono::milliseconds m_peekTimeout{30000};
};

} // namespace Gantry

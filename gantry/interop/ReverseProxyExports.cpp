// The reverse-proxy exports. Until the proxy itself is built, a start only holds the running mark
// until the stop, so the server core's start and stop sequence runs unchanged.
#include "interop/ClientLogger.h"
#include "interop/gantry.h"

#include <boost/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct ProxyState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool stopRequested = false;
    bool sslEnabled = false;
    const FxClientLoggerIntf* logger = nullptr;
};

ProxyState& proxy()
{
    static ProxyState s;
    return s;
}

} // namespace

extern "C" int32_t StartReverseProxy(void* logger, const char* csettings)
{
    try {
        const Gantry::ClientLogger log(static_cast<const FxClientLoggerIntf*>(logger));
        ProxyState& s = proxy();
        std::unique_lock lock(s.mutex);
        if (s.running) {
            log.LogError("ReverseProxy already started");
            return 1;
        }
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(csettings ? csettings : "", ec);
        if (ec || !v.is_object()) {
            log.LogError("Can't parse settings. Error: %v", {ec ? ec.message() : std::string("not a JSON object")});
            return 2;
        }
        const auto* ssl = v.get_object().if_contains("SSLEnabled");
        s.sslEnabled = ssl && ssl->is_bool() && ssl->get_bool();
        s.running = true;
        s.stopRequested = false;
        s.logger = static_cast<const FxClientLoggerIntf*>(logger);
        s.changed.wait(lock, [&] { return s.stopRequested; });
        s.running = false;
        s.logger = nullptr;
        log.LogInfo("Reverse proxy shutdown successful");
        return 0;
    } catch (...) {
        std::fprintf(stderr, "libGantry: StartReverseProxy failed with an unexpected error\n");
        return 2;
    }
}

extern "C" void UpdateReverseProxySettings(const char*)
{
}

extern "C" void StopReverseProxy(void)
{
    ProxyState& s = proxy();
    std::lock_guard lock(s.mutex);
    if (!s.running || s.stopRequested)
        return;
    Gantry::ClientLogger(s.logger).LogInfo("Signaling reverse proxy to stop");
    s.stopRequested = true;
    s.changed.notify_all();
}

extern "C" int32_t ReloadReverseProxyTLSConfig(void)
{
    ProxyState& s = proxy();
    std::lock_guard lock(s.mutex);
    // Without certificates loaded by the proxy only the plain configuration counts as reloaded.
    return s.running && !s.sslEnabled ? 1 : 0;
}

extern "C" int32_t GetReverseProxyTCPInfo(int32_t, uint32_t*, uint64_t*)
{
    return 0;
}

extern "C" int32_t GetReverseProxyBufferedDataSize(int32_t, int32_t*)
{
    return 0;
}

// The reverse-proxy exports: thin forwarders to the proxy of the loaded library. No exception
// crosses the C boundary.
#include "interop/ClientLogger.h"
#include "interop/gantry.h"
#include "reverse_proxy/ReverseProxy.h"

#include <cstdio>
#include <functional>
#include <string>

// Blocks the calling thread for the whole run and returns its result code. opened may be null;
// otherwise context is handed back to it unchanged and must stay valid until that call.
extern "C" int32_t StartReverseProxyReportingOpen(void* logger, const char* csettings, void (*opened)(void*),
                                                  void* context)
{
    try {
        const Gantry::ClientLogger log(static_cast<const FxClientLoggerIntf*>(logger));
        std::function<void()> publicPortOpen;
        if (opened)
            publicPortOpen = [opened, context] { opened(context); };
        return Gantry::ReverseProxy::instance().StartReverseProxy(log, csettings ? csettings : "",
                                                                  std::move(publicPortOpen));
    } catch (...) {
        // Reached by what the proxy's own handler lets through, such as exceptions not derived
        // from std::exception.
        std::fprintf(stderr, "libGantry: StartReverseProxy failed with an unexpected error\n");
        return 2;
    }
}

extern "C" int32_t StartReverseProxy(void* logger, const char* csettings)
{
    return StartReverseProxyReportingOpen(logger, csettings, nullptr, nullptr);
}

extern "C" void UpdateReverseProxySettings(const char* csettings)
{
    try {
        // Null is replaced first, because a std::string_view can't be built from a null pointer.
        Gantry::ReverseProxy::instance().UpdateReverseProxySettings(csettings ? csettings : "");
    } catch (...) {
        std::fprintf(stderr, "libGantry: UpdateReverseProxySettings failed with an unexpected error\n");
    }
}

extern "C" void StopReverseProxy(void)
{
    try {
        // Only signals: this may return while the thread inside StartReverseProxy is still waiting
        // for its tasks to end.
        Gantry::ReverseProxy::instance().StopReverseProxy();
    } catch (...) {
        std::fprintf(stderr, "libGantry: StopReverseProxy failed with an unexpected error\n");
    }
}

extern "C" int32_t ReloadReverseProxyTLSConfig(void)
{
    try {
        // An exception gives the same 0 as a failed load, so the caller can't tell them apart.
        return Gantry::ReverseProxy::instance().LoadTLSConfig() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

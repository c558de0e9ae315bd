#pragma once

#include "server-app/CoreComponents.h"

namespace BreviaServer {

// The reverse proxy's messages in the server's log under the module "ReverseProxy", printed unchanged.
struct ReverseProxyLogger {
    static void logDebug(const char* message);
    static void logInfo(const char* message);
    static void logWarning(const char* message);
    static void logError(const char* message);
    // The table handed to the proxy; it lives as long as the process.
    static const ReverseProxyLoggerTable* table();
};

} // namespace BreviaServer

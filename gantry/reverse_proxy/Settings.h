#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Gantry {

// The reverse proxy's settings, read from the JSON the server core sends. Every field but
// RedirectHost is fixed for a run; RedirectHost is kept by the proxy's state under its own lock.
struct reverseProxySettings
{
    std::string BindAddress = "0.0.0.0";
    uint64_t Port = 4242;
    std::string RedirectHost;
    bool SSLEnabled = false;
    bool HTTPRedirectEnabled = false;
    uint64_t HTTPRedirectPort = 0;
    std::string SslCertFile;
    std::string SslKeyFile;
    std::string SslChainFile;
    std::string BreviaServerHost = "127.0.0.1";
    uint64_t BreviaServerPort = 5801;
    std::string RestapiHost = "127.0.0.1";
    uint64_t RestapiPort = 8090;
    std::string DashboardURL = "http://127.0.0.1:5805";
    std::string StaticPath;
    std::string SessionSecret;
    std::string ApiBaseURL;
    std::string ExternalURL;
    std::string BreviaMediaURL;
    bool SamlEnabled = false;
    std::string IdpTargetURL;
    std::string SpEntityID;
    std::string AcsURL;
    int64_t BackendResponseHeaderTimeoutSec = 0;
    int64_t BackendRequestTimeoutSec = 0;
    int64_t InflightWarnThreshold = 0;
    // A client's time for a request head, its quiet on a kept-alive connection and inside a body,
    // before its connection closes; 0 or below: no limit.
    int64_t ClientHeaderTimeoutSec = 60;
    int64_t ClientKeepAliveTimeoutSec = 75;
    int64_t ClientBodyTimeoutSec = 60;
    // HTTP connections open at once from one client address (an IPv6 /64) and in all, and the KiB
    // of request bodies held whole by the proxy's own routes together; 0: the default, below 0: no cap.
    int64_t MaxConnectionsPerAddress = 0;
    int64_t MaxConnections = 0;
    int64_t HeldBodyBudgetKiB = 0;
    // The web gateway's session table holds at most this many sessions; 0 or below: its default.
    int64_t MaxSessions = 0;

    // The REST base of the gateway and the bridge.
    std::string authApiBaseURL() const;
    bool tlsAllowed() const { return SSLEnabled; }
};

struct ParsedSettings
{
    std::shared_ptr<reverseProxySettings> settings; // null on failure
    std::string error;
};

// Defaults overwritten by the keys present, matched without regard to case; unknown keys are
// ignored, null keeps the default, a value of the wrong type fails the whole parse.
ParsedSettings parseCSettings(std::string_view json);

} // namespace Gantry

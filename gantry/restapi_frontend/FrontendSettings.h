#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Gantry {

// The front end's settings record, filled from a JSON object whose keys match the field names in any
// letter case. A record is never changed after it has been published.
struct FrontendSettings
{
    std::string BindAddress = "0.0.0.0";
    uint32_t Port = 8090;
    int64_t KeepAlive = 15;
    std::vector<std::string> TrustedProxyNetworks{"172.0.0.0/8"};
    bool SamlEnabled = false;
    std::string IdpEntityID;
    std::string IdpCertSHA256Fingerprint;
    std::string AcsURL;
    std::string SpEntityID;
    std::string IdpCertPEM;
    // A request body must come at 1 KiB/s on average once this grace has passed; 0 or less: no minimum.
    int64_t ClientBodyTimeoutSec = 60;
    // The bytes of the bodies held whole at once by all connections; 0: the default, less: no bound.
    int64_t HeldBodyBudgetKiB = 0;

    // The record, or the parser's message.
    static std::variant<FrontendSettings, std::string> parse(const std::string& text);
};

} // namespace Gantry

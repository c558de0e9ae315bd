#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Gantry {

// The relayed sync connections, keyed by the local port of the proxy's connection to the sync server.
// Relay tasks add and remove entries; the exported look-ups run on the caller's thread. The mutex is
// held only for the look-up, insertion or removal.
class ConnectionRegistry
{
public:
    static ConnectionRegistry& instance();

    // Replaces any entry already under the port.
    void addConnection(uint32_t port, std::string remoteIp);
    // A missing entry is no failure.
    void removeConnection(uint32_t port);
    std::optional<std::string> realIp(uint32_t port) const;

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, std::string> m_connections;
};

} // namespace Gantry

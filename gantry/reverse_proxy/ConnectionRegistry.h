#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/ClientSocket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// The relayed sync connections, keyed by the local port of the proxy's connection to the sync server.
// Relay tasks add and remove entries; the exported look-ups run on the caller's thread. The mutex is
// held only for the look-up, insertion or removal, never during a socket query.
class ConnectionRegistry
{
public:
    static ConnectionRegistry& instance();

    struct connInfo
    {
        std::shared_ptr<ClientSocket> raw; // null when only the address is known
        std::string remoteIp;
    };

    // Replaces any entry already under the port.
    void addConnection(uint32_t port, std::shared_ptr<ClientSocket> raw, std::string remoteIp);
    void addConnection(uint32_t port, std::string remoteIp);
    // A missing entry is no failure.
    void removeConnection(uint32_t port);
    // Removes the entry under the port only when it is the one of that client socket: the port is free
    // for a new relay as soon as the old one's sockets are closed, and the new relay's entry stays.
    void removeConnection(uint32_t port, const std::shared_ptr<ClientSocket>& raw);
    std::optional<std::string> realIp(uint32_t port) const;
    std::optional<ClientSocket::TcpInfo> GetTCPInfo(uint32_t port) const;
    std::optional<int32_t> GetBufferedDataSize(uint32_t port) const;

private:
    std::shared_ptr<ClientSocket> socketOf(uint32_t port) const;

    mutable Locking::Mutex m_mutex;
    std::map<uint32_t, connInfo> m_connections LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry

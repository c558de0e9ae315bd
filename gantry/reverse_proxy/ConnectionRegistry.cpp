#include "reverse_proxy/ConnectionRegistry.h"

#include "interop/gantry.h"

#include <cstring>

namespace Gantry {

ConnectionRegistry& ConnectionRegistry::instance()
{
    static ConnectionRegistry registry;
    return registry;
}

void ConnectionRegistry::addConnection(uint32_t port, std::string remoteIp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections[port] = std::move(remoteIp);
}

void ConnectionRegistry::removeConnection(uint32_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(port);
}

std::optional<std::string> ConnectionRegistry::realIp(uint32_t port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_connections.find(port);
    if (found == m_connections.end())
        return std::nullopt;
    return found->second;
}

} // namespace Gantry

extern "C" int GetReverseProxyRealIp(int port, char* buffer, size_t* size)
{
    if (port < 0 || size == nullptr)
        return 0;
    const std::optional<std::string> ip = Gantry::ConnectionRegistry::instance().realIp(static_cast<uint32_t>(port));
    if (!ip)
        return 0;
    if (buffer == nullptr || ip->size() >= *size) {
        *size = ip->size() + 1;
        return -1;
    }
    std::memcpy(buffer, ip->c_str(), ip->size() + 1);
    return 1;
}

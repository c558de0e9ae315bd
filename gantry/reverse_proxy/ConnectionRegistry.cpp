/*
 * Keeps one process-wide table from a port number to a client socket and address, and answers C
 * callers from it. A look-up copies what it needs out under the mutex; a socket is then queried
 * through the copied pointer once the lock is gone. The C functions refuse negative ports before
 * the cast to unsigned, and turn an empty optional into 0 and a reading into 1.
 */
#include "reverse_proxy/ConnectionRegistry.h"

#include "interop/gantry.h"
#include "locking/ScopedLock.h"

#include <cstring>

namespace Gantry {

ConnectionRegistry& ConnectionRegistry::instance()
{
    // Never destroyed: the proxy's threads may ask it until the process ends.
    static ConnectionRegistry* registry = new ConnectionRegistry;
    return *registry;
}

void ConnectionRegistry::addConnection(uint32_t port, std::shared_ptr<ClientSocket> raw, std::string remoteIp)
{
    Locking::ScopedLock lock(m_mutex);
    m_connections[port] = connInfo{std::move(raw), std::move(remoteIp)};
}

void ConnectionRegistry::addConnection(uint32_t port, std::string remoteIp)
{
    addConnection(port, nullptr, std::move(remoteIp));
}

void ConnectionRegistry::removeConnection(uint32_t port)
{
    Locking::ScopedLock lock(m_mutex);
    m_connections.erase(port);
}

// Sockets are compared by identity. An entry added with an address alone holds a null socket, so
// here it goes only when raw is null too.
void ConnectionRegistry::removeConnection(uint32_t port, const std::shared_ptr<ClientSocket>& raw)
{
    Locking::ScopedLock lock(m_mutex);
    const auto found = m_connections.find(port);
    if (found != m_connections.end() && found->second.raw == raw)
        m_connections.erase(found);
}

std::optional<std::string> ConnectionRegistry::realIp(uint32_t port) const
{
    Locking::ScopedLock lock(m_mutex);
    const auto found = m_connections.find(port);
    if (found == m_connections.end())
        return std::nullopt;
    return found->second.remoteIp;
}

// The returned pointer shares ownership, so the socket outlives a removal that happens during the
// query. Null means either an unknown port or an entry without a socket; both callers report no
// reading for it.
std::shared_ptr<ClientSocket> ConnectionRegistry::socketOf(uint32_t port) const
{
    Locking::ScopedLock lock(m_mutex);
    const auto found = m_connections.find(port);
    return found == m_connections.end() ? nullptr : found->second.raw;
}

std::optional<ClientSocket::TcpInfo> ConnectionRegistry::GetTCPInfo(uint32_t port) const
{
    const std::shared_ptr<ClientSocket> raw = socketOf(port);
    return raw ? raw->tcpInfo() : std::nullopt;
}

std::optional<int32_t> ConnectionRegistry::GetBufferedDataSize(uint32_t port) const
{
    const std::shared_ptr<ClientSocket> raw = socketOf(port);
    return raw ? raw->unsentBytes() : std::nullopt;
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

extern "C" int32_t GetReverseProxyTCPInfo(int32_t port, uint32_t* rttUs, uint64_t* bw)
{
    if (port < 0)
        return 0;
    const auto info = Gantry::ConnectionRegistry::instance().GetTCPInfo(static_cast<uint32_t>(port));
    if (!info)
        return 0;
    if (rttUs)
        *rttUs = info->rttUs;
    if (bw)
        *bw = info->deliveryRate;
    return 1;
}

extern "C" int32_t GetReverseProxyBufferedDataSize(int32_t port, int32_t* buffered)
{
    if (port < 0)
        return 0;
    const auto unsent = Gantry::ConnectionRegistry::instance().GetBufferedDataSize(static_cast<uint32_t>(port));
    if (!unsent)
        return 0;
    if (buffered)
        *buffered = *unsent;
    return 1;
}

#include "reverse_proxy/ConnectionInfoLinux.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Gantry {

namespace {

// SIOCOUTQNSD: the bytes of the send queue not sent yet.
constexpr unsigned long kSiocOutQNSD = 0x894B;
static_assert(kSiocOutQNSD == SIOCOUTQNSD);
// The record asked for: the classic fields and the newer ones up to the limited-time counters.
constexpr socklen_t kTcpInfoSize = 192;
constexpr int kSolTcp = 6;

} // namespace

std::optional<TcpInfoReading> readTcpInfo(int fd)
{
    unsigned char buffer[kTcpInfoSize];
    std::memset(buffer, 0, sizeof buffer);
    socklen_t size = sizeof buffer;
    if (fd < 0 || getsockopt(fd, kSolTcp, TCP_INFO, buffer, &size) != 0)
        return std::nullopt;
    struct tcp_info info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info, buffer, std::min<size_t>(sizeof info, size));
    return TcpInfoReading{info.tcpi_rtt, info.tcpi_delivery_rate};
}

std::optional<int32_t> readUnsentBytes(int fd)
{
    int unsent = 0;
    if (fd < 0 || ioctl(fd, kSiocOutQNSD, &unsent) != 0)
        return std::nullopt;
    return int32_t(unsent);
}

} // namespace Gantry

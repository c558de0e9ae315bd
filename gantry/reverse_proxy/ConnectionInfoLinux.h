#pragma once

#include <cstdint>
#include <optional>

namespace Gantry {

// The kernel's smoothed round-trip time (microseconds) and delivery rate (bytes/s) of a TCP socket.
struct TcpInfoReading
{
    uint32_t rttUs;
    uint64_t deliveryRate;
};
std::optional<TcpInfoReading> readTcpInfo(int fd);
// Bytes in the socket's send queue that have not been sent yet.
std::optional<int32_t> readUnsentBytes(int fd);

} // namespace Gantry

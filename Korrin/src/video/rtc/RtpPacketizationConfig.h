#pragma once

#include <cstdint>
#include <string>

namespace Korrin::Rtc {

// What a packetizer writes into the RTP headers of one outgoing stream. The sequence number starts at a
// random value (RFC 3550, 5.1) and then belongs to the packetizer.
struct RtpPacketizationConfig {
    RtpPacketizationConfig(uint32_t ssrc, std::string cname, uint8_t payloadType, uint32_t clockRate,
                           uint8_t videoOrientationId = 0);

    uint32_t ssrc;
    std::string cname;
    uint8_t payloadType;
    uint32_t clockRate;
    uint8_t videoOrientationId; // 0: no orientation extension
    uint16_t sequenceNumber;
};

} // namespace Korrin::Rtc

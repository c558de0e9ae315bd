#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korrin::Rtc {

// The fixed part of an RTP packet (RFC 3550, 5.1) as read from a peer: every length is checked against
// the packet, so a packet shorter than its header, its CSRC list, its extension or its padding reads as
// nothing.
class RtpHeader
{
public:
    static constexpr size_t FixedSize = 12;

    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t headerSize = FixedSize; // up to the payload: CSRCs and the extension included
    size_t payloadSize = 0;        // without padding

    static std::optional<RtpHeader> read(const uint8_t* data, size_t size);
    // An RTCP packet type (200-206) in the second byte marks RTCP multiplexed on the RTP port (RFC 5761).
    static bool isRtcp(const uint8_t* data, size_t size);

    // A packet of this header (CSRCs and extension left out) followed by the payload.
    std::vector<uint8_t> write(const uint8_t* payload, size_t payloadLength) const;
};

uint16_t readUint16(const uint8_t* data);
uint32_t readUint32(const uint8_t* data);
void writeUint16(uint8_t* data, uint16_t value);
void writeUint32(uint8_t* data, uint32_t value);

} // namespace Korrin::Rtc

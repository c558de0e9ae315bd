#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korrin::Rtc {

// The packets of an RTCP compound packet from a peer (RFC 3550, 6.4), each length checked: a packet whose
// length word runs past the buffer, or a version other than 2, ends the reading with what came before.
class RtcpReader
{
public:
    enum PacketType : uint8_t {
        SenderReport = 200,
        ReceiverReport = 201,
        SourceDescription = 202,
        Goodbye = 203,
        TransportFeedback = 205, // RTPFB; format 1 is the generic NACK
        PayloadFeedback = 206,   // PSFB; format 1 is the PLI, 4 the FIR
    };

    struct Packet {
        uint8_t type = 0;
        uint8_t count = 0; // report count, or the feedback format
        uint32_t senderSsrc = 0;
        const uint8_t* body = nullptr; // after the sender's SSRC
        size_t bodySize = 0;
    };

    struct Nack {
        uint32_t mediaSsrc = 0;
        std::vector<uint16_t> sequenceNumbers; // every one the bitmasks name, in order
    };

    static std::vector<Packet> read(const uint8_t* data, size_t size);
    // The media SSRC of a feedback packet (the first word of its body); 0 when it has none.
    static uint32_t mediaSsrc(const Packet& packet);
    static bool isNack(const Packet& packet);
    static bool isKeyframeRequest(const Packet& packet);
    static Nack readNack(const Packet& packet);
};

} // namespace Korrin::Rtc

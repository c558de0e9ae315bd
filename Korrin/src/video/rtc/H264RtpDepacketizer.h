#pragma once

#include "video/rtc/MediaHandler.h"
#include "video/rtc/RtpHeader.h"

#include <map>
#include <optional>

namespace Korrin::Rtc {

// Turns incoming H.264 RTP packets (RFC 6184: single NAL units, STAP-A, FU-A) into frames whose NAL units
// each follow the start code 00 00 00 01, with the packets' RTP timestamp. Packets are put back in
// sequence order; a frame goes out once its packets run without a gap up to the marker bit. A gap that
// stays open while MaxBuffered later packets arrive gives up the frames it cuts, and fragments whose
// start is missing are left out.
class H264RtpDepacketizer : public MediaHandler
{
public:
    static constexpr size_t MaxBuffered = 512;

    void incoming(MessageVector& messages, const MessageCallback& send) override;

    // The NAL units of one frame's packets, in order, each behind a start code.
    static std::vector<uint8_t> assemble(const std::vector<std::pair<const uint8_t*, size_t>>& payloads);

private:
    struct Packet {
        std::vector<uint8_t> bytes;
        RtpHeader header;
    };

    int64_t extend(uint16_t sequenceNumber);
    void emitReady(MessageVector& frames);
    void emitFrame(int64_t first, int64_t last, MessageVector& frames);
    void skipGap();

    std::map<int64_t, Packet> m_buffer; // by extended sequence number
    std::optional<int64_t> m_next;     // where the next frame starts
    std::optional<int64_t> m_highest;
};

} // namespace Korrin::Rtc

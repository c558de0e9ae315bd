#pragma once

#include "video/rtc/MediaHandler.h"
#include "video/rtc/RtpHeader.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace Korrin::Rtc {

// Turns incoming H.264 RTP packets (RFC 6184: single NAL units, STAP-A, FU-A) into frames whose NAL units
// each follow the start code 00 00 00 01, with the packets' RTP timestamp. Packets are put back in
// sequence order; a frame goes out once its packets run without a gap up to the marker bit.
//
// A gap (a missing packet with later ones already here) is waited for while it may still be a packet
// arriving out of order: until MaxGapWait has passed since the first packet after it arrived, or until
// the newest packet is MaxBuffered ahead of the frame waiting. Then the frames the gap cuts are given up,
// and the chain is asked for a key frame, since the frames after a lost one refer to it. Decoding goes
// on at the first frame after the gap that is known to begin where it seems to: right after the end of
// another frame, or at a packet whose payload begins a picture. The wait is checked on every message
// the chain passes, RTCP reports included, so a gap near the end of a stream is given up by the
// sender's next report. When the track closes, no gap can be filled any more: each is given up at once,
// the frames complete after it go out, and later packets are dropped.
class H264RtpDepacketizer : public MediaHandler
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr size_t MaxBuffered = 512;
    // Long enough for a retransmission asked for by NACK to arrive over a slow or loaded path.
    static constexpr std::chrono::milliseconds MaxGapWait{1000};

    explicit H264RtpDepacketizer(Clock clock = [] { return std::chrono::steady_clock::now(); });

    void incoming(MessageVector& messages, const MessageCallback& send) override;
    void close(MessageVector& messages) override;

    // The NAL units of one frame's packets, in order, each behind a start code.
    static std::vector<uint8_t> assemble(const std::vector<std::pair<const uint8_t*, size_t>>& payloads);

private:
    struct Packet {
        std::vector<uint8_t> bytes;
        RtpHeader header;
        std::chrono::steady_clock::time_point arrival;
    };

    int64_t extend(uint16_t sequenceNumber);
    // Emits the frames that are complete in order; true when a frame was given up on the way. Closing,
    // every gap is given up and what cannot become a frame is dropped.
    bool emitReady(MessageVector& frames, std::chrono::steady_clock::time_point now, bool closing = false);
    void emitFrame(int64_t first, int64_t last, MessageVector& frames);
    // Drops the frame at m_next up to the first frame end after a gap; false when none is here yet.
    bool skipGap();

    const Clock m_clock;
    std::map<int64_t, Packet> m_buffer; // by extended sequence number
    std::optional<int64_t> m_next;     // where the next frame starts
    std::optional<int64_t> m_highest;
    bool m_startLost = false; // packets before m_next were given up unseen: m_next may lie inside a frame
    bool m_closed = false;
};

} // namespace Korrin::Rtc

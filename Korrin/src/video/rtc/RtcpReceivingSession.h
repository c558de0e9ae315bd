#pragma once

#include "video/rtc/MediaHandler.h"

#include <chrono>
#include <optional>

namespace Korrin::Rtc {

// The receiving side's RTCP: follows the incoming RTP stream and answers each sender report with a
// receiver report (RFC 3550, 6.4.2) that gives the highest sequence number received, so the sender
// can measure the round trip. Every message passes on unchanged. A key-frame request of the chain goes to
// the sender as a picture loss indication (RFC 4585, 6.3.1) once the stream's SSRC is known.
class RtcpReceivingSession : public MediaHandler
{
public:
    RtcpReceivingSession();

    void incoming(MessageVector& messages, const MessageCallback& send) override;
    bool requestKeyframe(const MessageCallback& send) override;

    uint64_t packetsReceived() const { return m_received; }

private:
    std::vector<uint8_t> receiverReport(std::chrono::steady_clock::time_point now) const;

    uint32_t m_ownSsrc;
    uint32_t m_mediaSsrc = 0;
    std::optional<int64_t> m_highest;
    uint64_t m_received = 0;
    uint32_t m_lastSenderReport = 0; // the middle 32 bits of its NTP time
    std::chrono::steady_clock::time_point m_lastSenderReportTime;
};

} // namespace Korrin::Rtc

#pragma once

#include "video/rtc/MediaHandler.h"
#include "video/rtc/RtpPacketizationConfig.h"

#include <chrono>
#include <memory>

namespace Korrin::Rtc {

// Counts the outgoing RTP packets of one stream and, once a second, sends a sender report with a
// source description naming the stream's canonical name (RFC 3550, 6.4.1 and 6.5), so that the
// receiver can map RTP timestamps to wall-clock time.
class RtcpSrReporter : public MediaHandler
{
public:
    explicit RtcpSrReporter(std::shared_ptr<RtpPacketizationConfig> config);

    void outgoing(MessageVector& messages, const MessageCallback& send) override;

    uint32_t packetCount() const { return m_packets; }
    uint32_t octetCount() const { return m_octets; }
    // The sender report and source description for the last packet sent at the given time.
    std::vector<uint8_t> report(std::chrono::system_clock::time_point now) const;

private:
    std::shared_ptr<RtpPacketizationConfig> m_config;
    uint32_t m_packets = 0;
    uint32_t m_octets = 0;
    uint32_t m_lastTimestamp = 0;
    std::chrono::steady_clock::time_point m_lastPacketTime;
    std::chrono::steady_clock::time_point m_lastReport;
};

} // namespace Korrin::Rtc

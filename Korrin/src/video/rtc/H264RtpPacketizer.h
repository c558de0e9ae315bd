#pragma once

#include "video/rtc/MediaHandler.h"
#include "video/rtc/RtpPacketizationConfig.h"

#include <memory>

namespace Korrin::Rtc {

// Turns outgoing H.264 access units into RTP packets (RFC 6184, packetization mode 1): a NAL unit that
// fits goes as a single-NAL packet, a larger one as FU-A fragments; the last packet of a frame has the
// marker bit. Frames hold NAL units each behind the start code 00 00 00 01.
class H264RtpPacketizer : public MediaHandler
{
public:
    static constexpr size_t DefaultMaxFragmentSize = 1220;

    explicit H264RtpPacketizer(std::shared_ptr<RtpPacketizationConfig> config,
                               size_t maxFragmentSize = DefaultMaxFragmentSize);

    void outgoing(MessageVector& messages, const MessageCallback& send) override;

    // The NAL units of an access unit, without their start codes.
    static std::vector<std::pair<const uint8_t*, size_t>> splitNalUnits(const uint8_t* data, size_t size);

private:
    void packetize(const Message& frame, MessageVector& packets);
    MessagePtr packet(const uint8_t* prefix, size_t prefixSize, const uint8_t* payload, size_t payloadSize,
                      uint32_t timestamp, bool marker);

    std::shared_ptr<RtpPacketizationConfig> m_config;
    size_t m_maxFragmentSize;
};

} // namespace Korrin::Rtc

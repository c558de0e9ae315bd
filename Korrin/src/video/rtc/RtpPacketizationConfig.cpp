#include "video/rtc/RtpPacketizationConfig.h"

#include <random>

namespace Korrin::Rtc {

RtpPacketizationConfig::RtpPacketizationConfig(uint32_t ssrc, std::string cname, uint8_t payloadType,
                                               uint32_t clockRate, uint8_t videoOrientationId)
    : ssrc(ssrc)
    , cname(std::move(cname))
    , payloadType(payloadType)
    , clockRate(clockRate)
    , videoOrientationId(videoOrientationId)
    , sequenceNumber(uint16_t(std::random_device()()))
{
}

} // namespace Korrin::Rtc

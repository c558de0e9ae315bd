#pragma once

#include <cstdint>
#include <vector>

namespace Korrin::Rtc {

// What a track needs of its peer connection: encrypted sending of its RTP and RTCP packets.
class TrackTransport
{
public:
    virtual ~TrackTransport() = default;
    virtual bool sendRtp(std::vector<uint8_t> packet) = 0;
    virtual bool sendRtcp(std::vector<uint8_t> packet) = 0;
    virtual bool isOpen() const = 0;
};

} // namespace Korrin::Rtc

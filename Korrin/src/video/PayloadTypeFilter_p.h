#pragma once

#include "video/rtc/MediaHandler.h"

#include <cstdint>

namespace Korrin {

// Passes only the RTP packets of one payload type to the depacketizer, with every RTCP packet and
// whatever is too short to be RTP; payload type 0 passes everything.
class PayloadTypeFilter : public Rtc::MediaHandler
{
public:
    explicit PayloadTypeFilter(uint32_t payloadType);
    ~PayloadTypeFilter() override;

    void incoming(Rtc::MessageVector& messages, const Rtc::MessageCallback& send) override;

private:
    uint32_t m_payloadType;
};

} // namespace Korrin

#pragma once

#include "video/rtc/MediaHandler.h"

#include <functional>

namespace Korrin::Rtc {

// Reports the receiver's key-frame requests: a picture loss indication or a full intra request
// (RFC 4585, 6.3.1; RFC 5104, 4.3.1) in incoming RTCP calls the callback once per packet.
class PliHandler : public MediaHandler
{
public:
    explicit PliHandler(std::function<void()> onPli);

    void incoming(MessageVector& messages, const MessageCallback& send) override;

private:
    std::function<void()> m_onPli;
};

} // namespace Korrin::Rtc

#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 606, server to client: the media service's signalling answer, opaque here.
class MessageWebRTCSignalingResponse : public MessageObject
{
public:
    // The payload has no limit but the bundle's size.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const { return MESSAGE_WEBRTC_SIGNALING_RESPONSE; }

    uint32_t documentWireId = 0;
    QByteArray payload;
};

} // namespace Korrin

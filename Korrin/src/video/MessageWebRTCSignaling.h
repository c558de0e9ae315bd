#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 605, client to server: WebRTC signalling for the media service, opaque here.
class MessageWebRTCSignaling : public MessageObject
{
public:
    // The payload has no limit but the bundle's size.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const { return MESSAGE_WEBRTC_SIGNALING; }

    uint32_t documentWireId = 0;
    QByteArray payload;
};

} // namespace Korrin

#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 607, server to client: the media service announced a producer publishing a node.
class MessageWebRTCProducerAvailable : public MessageObject
{
public:
    static constexpr unsigned int kMaxIdLength = 100;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const { return MESSAGE_WEBRTC_PRODUCER_AVAILABLE; }

    uint32_t documentWireId = 0;
    QByteArray nodeId;
    QByteArray peerId;
    QByteArray producerId;
    QByteArray kind; // the producer's media kind, as the media service names it
};

} // namespace Korrin

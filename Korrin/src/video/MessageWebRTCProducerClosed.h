/*
 * Declares the message that reports a closed producer by its document, node, peer and producer
 * ids. Unlike the 607 announcement it carries no media kind, so the ids alone have to identify the
 * producer.
 */
#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 608, server to client: a producer announced with 607 closed.
class MessageWebRTCProducerClosed : public MessageObject
{
public:
    static constexpr unsigned int kMaxIdLength = 100;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;
    MessageType type() const { return MESSAGE_WEBRTC_PRODUCER_CLOSED; }

    uint32_t documentWireId = 0;
    QByteArray nodeId;
    QByteArray peerId;
    QByteArray producerId;
};

} // namespace Korrin

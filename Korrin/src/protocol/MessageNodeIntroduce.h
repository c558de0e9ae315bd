#pragma once

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 20-23: introduces a node to the peer with the wire id the sender chose for it. The identifier says
// what kind of node it is (document root, client transient root, document transient root, any other).
class MessageNodeIntroduce : public MessageObject
{
public:
    // Leaves type alone: the channel has already read the identifier.
    void read(MessageReader& reader) override;
    // Writes type as the identifier.
    void write(MessageWriter& writer) const override;
    // Where write() puts the wire id (after the identifier and the guid); the host's wire id follows it.
    uint32_t wireIdOffset() const;

    MessageType type = MESSAGE_NODE_INTRODUCE;
    QByteArray guid;
    uint32_t wireId = 0;
    uint32_t hostWireId = 0; // 0: no host
    QByteArray typeName;
    QByteArray name;
};

} // namespace Korrin

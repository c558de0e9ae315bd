#pragma once

#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

class ServerNode;

// The node-introduction message (20, 22 or 23) for one node, written once for all the clients that learn
// of it: each receiver copies the bytes and writes its own wire ids for the node and its host over them.
// The last node encoded on the thread is kept with its bytes, so the receivers of one introduction share
// one encoding.
class EncodedNodeIntroduction
{
public:
    QByteArray bytes; // with wire id and host wire id 0
    uint32_t wireIdOffset = 0;
    uint32_t hostWireIdOffset = 0;

    // The message of that identifier for the node's guid, type and name as they are now.
    static const EncodedNodeIntroduction& of(MessageType type, const ServerNode& node);
};

} // namespace Korrin

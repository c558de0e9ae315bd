#pragma once

#include "protocol/MessageType.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

class ServerNode;

// The node-introduction message (20, 22 or 23) for one node, written once for all the clients that learn
// of it: each receiver copies the bytes and writes its own wire ids for the node and its host over them.
// The first receiver writes the message itself; only a second receiver of the same node has the shared
// bytes made, which the last node asked for on the thread keeps.
class EncodedNodeIntroduction
{
public:
    QByteArray bytes; // with wire id and host wire id 0
    uint32_t wireIdOffset = 0;
    uint32_t hostWireIdOffset = 0;

    // The message of that identifier for the node's guid, type and name as they are now, when they are the
    // last ones asked for on this thread; null on a first ask, whose receiver writes the message on its own.
    static const EncodedNodeIntroduction* sharedOf(MessageType type, const ServerNode& node);
};

} // namespace Korrin

#include "sync/EncodedNodeIntroduction.h"

#include "sync/EncodedMessage.h"
#include "documents/ServerNode.h"
#include "protocol/MessageNodeIntroduce.h"

namespace Korrin {

namespace {

struct LastAsked
{
    // Held so that their buffers stay alive and unchanged: a field with the same data pointer is this field.
    MessageNodeIntroduce message;
    EncodedNodeIntroduction encoded; // empty until a second receiver asks
    bool valid = false;

    bool matches(MessageType type, const ServerNode& node) const
    {
        return valid && message.type == type && EncodedMessage::sameBuffer(message.guid, node.guid) &&
               EncodedMessage::sameBuffer(message.typeName, node.type) &&
               EncodedMessage::sameBuffer(message.name, node.name);
    }
};

} // namespace

const EncodedNodeIntroduction* EncodedNodeIntroduction::sharedOf(MessageType type, const ServerNode& node)
{
    thread_local LastAsked last;
    if (last.matches(type, node)) {
        if (last.encoded.bytes.isEmpty()) {
            last.encoded.bytes = EncodedMessage::of(last.message);
            last.encoded.wireIdOffset = last.message.wireIdOffset();
            last.encoded.hostWireIdOffset = last.message.wireIdOffset() + 4;
        }
        return &last.encoded;
    }
    last.valid = false;
    last.encoded.bytes.clear();
    last.message.type = type;
    last.message.guid = node.guid;
    last.message.typeName = node.type;
    last.message.name = node.name;
    last.valid = true;
    return nullptr;
}

} // namespace Korrin

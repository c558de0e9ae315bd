#include "sync/EncodedNodeIntroduction.h"

#include "sync/EncodedMessage.h"
#include "documents/ServerNode.h"
#include "protocol/MessageNodeIntroduce.h"

namespace Korrin {

namespace {

struct LastEncoding
{
    // Held so that their buffers stay alive and unchanged: a field with the same data pointer is this field.
    MessageNodeIntroduce message;
    EncodedNodeIntroduction encoded;
    bool valid = false;

    bool matches(MessageType type, const ServerNode& node) const
    {
        return valid && message.type == type && EncodedMessage::sameBuffer(message.guid, node.guid) &&
               EncodedMessage::sameBuffer(message.typeName, node.type) &&
               EncodedMessage::sameBuffer(message.name, node.name);
    }
};

} // namespace

const EncodedNodeIntroduction& EncodedNodeIntroduction::of(MessageType type, const ServerNode& node)
{
    thread_local LastEncoding last;
    if (last.matches(type, node))
        return last.encoded;
    last.valid = false;
    MessageNodeIntroduce message;
    message.type = type;
    message.guid = node.guid;
    message.typeName = node.type;
    message.name = node.name;
    last.encoded.bytes = EncodedMessage::of(message);
    last.encoded.wireIdOffset = message.wireIdOffset();
    last.encoded.hostWireIdOffset = message.wireIdOffset() + 4;
    last.message = std::move(message);
    last.valid = true;
    return last.encoded;
}

} // namespace Korrin

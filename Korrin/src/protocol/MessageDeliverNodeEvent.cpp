#include "protocol/MessageDeliverNodeEvent.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageDeliverNodeEvent::read(MessageReader& reader)
{
    wireId = readU32(reader);
    targetConnectionId = readU32(reader);
    reader.bundleReader().readString(eventName, kMaxEventNameLength);
    FieldIo::readBinary(reader, eventData, kMaxEventDataLength);
}

void MessageDeliverNodeEvent::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DELIVER_NODE_EVENT);
    writeU32(writer, wireId);
    writeU32(writer, targetConnectionId);
    writer.bundleWriter().write(eventName, kMaxEventNameLength);
    writer.bundleWriter().write(eventData, kMaxEventDataLength);
}

} // namespace Korrin

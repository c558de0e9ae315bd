/*
 * Carries a signed 32-bit flush id; write puts the message type before it, and read starts after
 * that type.
 */
#include "protocol/MessageFlush.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageFlush::read(MessageReader& reader)
{
    flushId = reader.bundleReader().readInt32();
}

void MessageFlush::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_FLUSH);
    writer.bundleWriter().write(flushId);
}

} // namespace Korrin

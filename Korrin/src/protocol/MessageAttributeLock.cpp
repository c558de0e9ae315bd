/*
 * Transfers an attribute lock as two ids.
 */
#include "protocol/MessageAttributeLock.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeLock::read(MessageReader& reader)
{
    // Attribute first, then connection: both are 32-bit, so a changed order would go unnoticed
    // while decoding.
    wireId = readU32(reader);
    connectionId = readU32(reader);
}

void MessageAttributeLock::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_LOCK);
    writeU32(writer, wireId);
    writeU32(writer, connectionId);
}

} // namespace Korrin

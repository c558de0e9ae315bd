/*
 * Transfers an attribute unlock, which holds the wire id alone.
 */
#include "protocol/MessageAttributeUnlock.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeUnlock::read(MessageReader& reader)
{
    // Unlike MessageAttributeLock, no connection id follows.
    wireId = readU32(reader);
}

void MessageAttributeUnlock::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_UNLOCK);
    writeU32(writer, wireId);
}

} // namespace Korrin

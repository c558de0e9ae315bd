/*
 * Carries one unsigned 32-bit wire id, written after the message type and read back without a
 * range check.
 */
#include "protocol/MessageNodeDelete.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageNodeDelete::read(MessageReader& reader)
{
    wireId = readU32(reader);
}

void MessageNodeDelete::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_NODE_DELETE);
    writeU32(writer, wireId);
}

} // namespace Korrin

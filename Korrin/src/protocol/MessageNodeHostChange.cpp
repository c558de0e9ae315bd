/*
 * Carries two wire ids, the host's before the node's; both are plain 32-bit numbers, so swapping
 * them would raise no error.
 */
#include "protocol/MessageNodeHostChange.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageNodeHostChange::read(MessageReader& reader)
{
    hostWireId = readU32(reader);
    wireId = readU32(reader);
}

void MessageNodeHostChange::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_NODE_HOST_CHANGE);
    writeU32(writer, hostWireId);
    writeU32(writer, wireId);
}

} // namespace Korrin

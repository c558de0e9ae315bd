/*
 * Carries a node's GUID followed by the reason for its removal as an unsigned 32-bit value.
 */
#include "protocol/MessageNodeDeleteByGuid.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageNodeDeleteByGuid::read(MessageReader& reader)
{
    reader.bundleReader().readString(guid, kMaxGuidLength);
    // The cast checks nothing: a number other than 0 or 1 is kept as it came.
    reason = static_cast<DeleteReason>(readU32(reader));
}

void MessageNodeDeleteByGuid::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_NODE_DELETE_BY_GUID);
    writer.bundleWriter().write(guid, kMaxGuidLength);
    writeU32(writer, reason);
}

} // namespace Korrin

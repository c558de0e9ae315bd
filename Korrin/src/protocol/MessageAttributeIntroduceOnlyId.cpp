/*
 * Transfers an attribute introduction that has no value field, so the name ends the message.
 */
#include "protocol/MessageAttributeIntroduceOnlyId.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeIntroduceOnlyId::read(MessageReader& reader)
{
    // The attribute's id precedes the node's; both are 32-bit numbers, so swapping them in one
    // method would still decode, but with the ids exchanged.
    wireId = readU32(reader);
    nodeWireId = readU32(reader);
    typeId = readU32(reader);
    reader.bundleReader().readString(name, kMaxAttributeNameLength);
}

void MessageAttributeIntroduceOnlyId::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID);
    writeU32(writer, wireId);
    writeU32(writer, nodeWireId);
    writeU32(writer, typeId);
    writer.bundleWriter().write(name, kMaxAttributeNameLength);
}

} // namespace Korrin

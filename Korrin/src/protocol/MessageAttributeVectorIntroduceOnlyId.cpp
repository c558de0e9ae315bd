/*
 * Transfers a vector attribute's introduction without count or elements; its fields match the
 * start of MessageAttributeVectorIntroduceFull.
 */
#include "protocol/MessageAttributeVectorIntroduceOnlyId.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorIntroduceOnlyId::read(MessageReader& reader)
{
    nodeWireId = readU32(reader);
    wireId = readU32(reader);
    typeId = readU32(reader);
    reader.bundleReader().readString(name, kMaxAttributeNameLength);
}

void MessageAttributeVectorIntroduceOnlyId::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_ONLY_ID);
    // Node id first, as in the full introduction but unlike MessageAttributeIntroduceOnlyId, so
    // the two id-only layouts are not interchangeable.
    writeU32(writer, nodeWireId);
    writeU32(writer, wireId);
    writeU32(writer, typeId);
    writer.bundleWriter().write(name, kMaxAttributeNameLength);
}

} // namespace Korrin

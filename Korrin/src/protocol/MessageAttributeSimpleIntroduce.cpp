/*
 * Transfers an attribute introduction together with its value, using the field order of
 * MessageAttributeIntroduceOnlyId and adding the value at the end.
 */
#include "protocol/MessageAttributeSimpleIntroduce.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeSimpleIntroduce::read(MessageReader& reader)
{
    wireId = readU32(reader);
    nodeWireId = readU32(reader);
    // The type id is stored unchecked, and the value bytes after it are read the same way whatever
    // the type.
    typeId = readU32(reader);
    reader.bundleReader().readString(name, kMaxAttributeNameLength);
    FieldIo::readBinary(reader, value, kMaxValueLength);
}

void MessageAttributeSimpleIntroduce::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE);
    writeU32(writer, wireId);
    writeU32(writer, nodeWireId);
    writeU32(writer, typeId);
    writer.bundleWriter().write(name, kMaxAttributeNameLength);
    writer.bundleWriter().write(value, kMaxValueLength);
}

} // namespace Korrin

/*
 * Transfers a whole vector attribute: its ids and name, then the element count and the elements as
 * one block of bytes.
 */
#include "protocol/MessageAttributeVectorIntroduceFull.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorIntroduceFull::read(MessageReader& reader)
{
    // The node's id comes before the attribute's, the reverse of MessageAttributeSimpleIntroduce;
    // copying that order here would exchange the two ids.
    nodeWireId = readU32(reader);
    wireId = readU32(reader);
    typeId = readU32(reader);
    reader.bundleReader().readString(name, kMaxAttributeNameLength);
    const uint32_t count = readU32(reader);
    // Checked before the element bytes are read, so an excessive count throws without touching
    // them.
    if (count > kMaxVectorElements)
        throw std::invalid_argument("MessageAttributeVectorIntroduceFull::read # too big vector");
    elementCount = count;
    FieldIo::readBinary(reader, elements, kMaxElementsLength);
}

void MessageAttributeVectorIntroduceFull::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL);
    writeU32(writer, nodeWireId);
    writeU32(writer, wireId);
    writeU32(writer, typeId);
    writer.bundleWriter().write(name, kMaxAttributeNameLength);
    writeU32(writer, elementCount);
    writer.bundleWriter().write(elements, kMaxElementsLength);
}

} // namespace Korrin

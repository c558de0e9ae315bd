/*
 * Transfers the removal of one vector element as the attribute's id and an index.
 */
#include "protocol/MessageAttributeVectorElementErased.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorElementErased::read(MessageReader& reader)
{
    wireId = readU32(reader);
    // Not checked against the vector's size, which this message does not know.
    index = readU32(reader);
}

void MessageAttributeVectorElementErased::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_ERASED);
    writeU32(writer, wireId);
    writeU32(writer, index);
}

} // namespace Korrin

#include "MessageAttributeVectorElementInsert.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorElementInsert::read(MessageReader& reader)
{
    wireId = readU32(reader);
    index = readU32(reader);
    FieldIo::readBinary(reader, value, kMaxValueLength);
}

void MessageAttributeVectorElementInsert::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT);
    writeU32(writer, wireId);
    writeU32(writer, index);
    writer.bundleWriter().write(value, kMaxValueLength);
}

} // namespace Korrin

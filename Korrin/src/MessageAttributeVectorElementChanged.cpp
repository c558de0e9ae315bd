#include "MessageAttributeVectorElementChanged.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorElementChanged::read(MessageReader& reader)
{
    wireId = readU32(reader);
    index = readU32(reader);
    FieldIo::readBinary(reader, value, kMaxValueLength);
}

void MessageAttributeVectorElementChanged::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED);
    writeU32(writer, wireId);
    writeU32(writer, index);
    writer.bundleWriter().write(value, kMaxValueLength);
}

} // namespace Korrin

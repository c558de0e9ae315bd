/*
 * Transfers the complete new contents of a vector attribute as an element count followed by one
 * block of bytes.
 */
#include "protocol/MessageAttributeVectorChanged.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

#include <stdexcept>

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorChanged::read(MessageReader& reader)
{
    wireId = readU32(reader);
    const uint32_t count = readU32(reader);
    // A count equal to kMaxVectorElements still passes. On a larger one elementCount and elements
    // keep their old contents, but wireId has already been replaced.
    if (count > kMaxVectorElements)
        throw std::invalid_argument("MessageAttributeVectorChanged::read # vector is too large");
    elementCount = count;
    FieldIo::readBinary(reader, elements, kMaxElementsLength);
}

void MessageAttributeVectorChanged::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_VECTOR_CHANGE);
    writeU32(writer, wireId);
    writeU32(writer, elementCount);
    writer.bundleWriter().write(elements, kMaxElementsLength);
}

} // namespace Korrin

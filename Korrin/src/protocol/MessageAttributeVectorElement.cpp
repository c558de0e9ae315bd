/*
 * Shared transfer code for the messages that carry one vector element; the derived class supplies
 * only the identifier.
 */
#include "protocol/MessageAttributeVectorElement.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeVectorElement::read(MessageReader& reader)
{
    wireId = readU32(reader);
    index = readU32(reader);
    FieldIo::readBinary(reader, value, kMaxValueLength);
}

void MessageAttributeVectorElement::write(MessageWriter& writer) const
{
    // Set by the derived constructor, so insert and replace differ in this one value.
    writer.writeMessageType(m_type);
    writeU32(writer, wireId);
    writeU32(writer, index);
    writer.bundleWriter().write(value, kMaxValueLength);
}

} // namespace Korrin

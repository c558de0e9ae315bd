/*
 * Transfers a new attribute value as opaque bytes behind the attribute's id.
 */
#include "protocol/MessageAttributeSimpleChange.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeSimpleChange::read(MessageReader& reader)
{
    wireId = readU32(reader);
    // The bytes are not interpreted here; no type id travels with them, so the receiver must find
    // the type through wireId.
    FieldIo::readBinary(reader, value, kMaxValueLength);
}

void MessageAttributeSimpleChange::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE);
    writeU32(writer, wireId);
    writer.bundleWriter().write(value, kMaxValueLength);
}

} // namespace Korrin

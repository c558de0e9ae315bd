/*
 * Transfers an attribute removal, whose only field is the wire id.
 */
#include "protocol/MessageAttributeDelete.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

using namespace FieldIo;

void MessageAttributeDelete::read(MessageReader& reader)
{
    wireId = readU32(reader);
}

void MessageAttributeDelete::write(MessageWriter& writer) const
{
    // The identifier comes first because a reader picks the message class by it.
    writer.writeMessageType(MESSAGE_ATTRIBUTE_DELETE);
    writeU32(writer, wireId);
}

} // namespace Korrin

/*
 * Moves one unsigned 32-bit wire id through the bundle; write emits the message type first, which
 * read does not consume.
 */
#include "protocol/MessageDocumentUnsubscribe.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentUnsubscribe::read(MessageReader& reader)
{
    documentWireId = FieldIo::readU32(reader);
}

void MessageDocumentUnsubscribe::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_UNSUBSCRIBE);
    FieldIo::writeU32(writer, documentWireId);
}

} // namespace Korrin

#include "protocol/MessageDocumentConnectionActive.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentConnectionActive::read(MessageReader& reader)
{
    documentWireId = FieldIo::readU32(reader);
}

void MessageDocumentConnectionActive::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_CONNECTION_ACTIVE);
    FieldIo::writeU32(writer, documentWireId);
}

} // namespace Korrin

#include "protocol/MessageDocumentNewResponse.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentNewResponse::read(MessageReader& reader)
{
    documentWireId = FieldIo::readU32(reader);
    result = FieldIo::readI32(reader);
    reader.bundleReader().readString(errorText, kMaxErrorTextLength);
    reader.bundleReader().readString(documentName, kMaxNameLength);
}

void MessageDocumentNewResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_NEW_RESPONSE);
    FieldIo::writeU32(writer, documentWireId);
    FieldIo::writeI32(writer, result);
    writer.bundleWriter().writeTruncated(errorText, kMaxErrorTextLength);
    writer.bundleWriter().writeTruncated(documentName, kMaxNameLength);
}

} // namespace Korrin

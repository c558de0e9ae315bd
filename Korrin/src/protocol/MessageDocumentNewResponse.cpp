#include "protocol/MessageDocumentNewResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentNewResponse::read(MessageReader& reader)
{
    documentWireId = FieldIo::readU32(reader);
    result = FieldIo::readI32(reader);
    reader.bundleReader().readString(errorText, kMaxMessageTextLength);
    reader.bundleReader().readString(documentName, kMaxDocumentNameLength);
}

void MessageDocumentNewResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_NEW_RESPONSE);
    FieldIo::writeU32(writer, documentWireId);
    FieldIo::writeI32(writer, result);
    writer.bundleWriter().writeTruncated(errorText, kMaxMessageTextLength);
    writer.bundleWriter().writeTruncated(documentName, kMaxDocumentNameLength);
}

} // namespace Korrin

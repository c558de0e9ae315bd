#include "protocol/MessageDocumentChangeResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentChangeResponse::read(MessageReader& reader)
{
    reader.bundleReader().readString(documentId, kMaxDocumentIdLength);
    reader.bundleReader().readString(errorText, kMaxMessageTextLength);
    result = FieldIo::readI32(reader);
    requestId = FieldIo::readU32(reader);
}

void MessageDocumentChangeResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_CHANGE_RESPONSE);
    writer.bundleWriter().write(documentId, kMaxDocumentIdLength);
    // A plain cut of the bytes, not at a character boundary.
    writer.bundleWriter().write(errorText.left(int(kMaxMessageTextLength)), kMaxMessageTextLength);
    FieldIo::writeI32(writer, result);
    FieldIo::writeU32(writer, requestId);
}

} // namespace Korrin

#include "protocol/MessageDocumentSubscribeResponse.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentSubscribeResponse::read(MessageReader& reader)
{
    reader.bundleReader().readString(documentId, kMaxDocumentIdLength);
    result = FieldIo::readI32(reader);
    reader.bundleReader().readString(message, kMaxMessageLength);
    connectionFlags = FieldIo::readU64(reader);
}

void MessageDocumentSubscribeResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE);
    writer.bundleWriter().write(documentId, kMaxDocumentIdLength);
    FieldIo::writeI32(writer, result);
    writer.bundleWriter().writeTruncated(message, kMaxMessageLength);
    FieldIo::writeU64(writer, connectionFlags);
}

} // namespace Korrin

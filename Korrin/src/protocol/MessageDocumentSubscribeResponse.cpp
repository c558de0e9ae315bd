/*
 * Carries the outcome of a subscription to and from the bundle; read and write take the fields in
 * the same order, since a field is known only by its position.
 */
#include "protocol/MessageDocumentSubscribeResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentSubscribeResponse::read(MessageReader& reader)
{
    reader.bundleReader().readString(documentId, kMaxDocumentIdLength);
    // Kept as a plain integer, so a code outside Result survives reading.
    result = FieldIo::readI32(reader);
    reader.bundleReader().readString(message, kMaxMessageTextLength);
    connectionFlags = FieldIo::readU64(reader);
}

void MessageDocumentSubscribeResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE);
    writer.bundleWriter().write(documentId, kMaxDocumentIdLength);
    FieldIo::writeI32(writer, result);
    // Text over the limit is cut, while an overlong document id is refused.
    writer.bundleWriter().writeTruncated(message, kMaxMessageTextLength);
    FieldIo::writeU64(writer, connectionFlags);
}

} // namespace Korrin

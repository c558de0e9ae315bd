#include "protocol/MessageDocumentInfoUpdate.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentInfoUpdate::read(MessageReader& reader)
{
    reader.bundleReader().readString(documentId, kMaxDocumentIdLength);
    size = FieldIo::readU64(reader);
    modified = FieldIo::readTimeStamp(reader);
}

void MessageDocumentInfoUpdate::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_INFO_UPDATE);
    writer.bundleWriter().write(documentId, kMaxDocumentIdLength);
    FieldIo::writeU64(writer, size);
    FieldIo::writeTimeStamp(writer, modified);
}

} // namespace Korrin

#include "protocol/MessageDocumentChangeName.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentChangeName::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(documentId, kMaxDocumentIdLength);
    in.readString(name, kMaxDocumentNameLength);
    in.readString(password, kMaxPasswordLength);
    requestId = FieldIo::readU32(reader);
}

void MessageDocumentChangeName::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_CHANGE_NAME);
    auto& out = writer.bundleWriter();
    out.write(documentId, kMaxDocumentIdLength);
    out.writeTruncated(name, kMaxDocumentNameLength);
    out.write(password, kMaxPasswordLength);
    FieldIo::writeU32(writer, requestId);
}

} // namespace Korrin

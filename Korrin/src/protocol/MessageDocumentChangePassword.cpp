#include "protocol/MessageDocumentChangePassword.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentChangePassword::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(documentId, kMaxDocumentIdLength);
    in.readString(currentPassword, kMaxPasswordLength);
    in.readString(newPassword, kMaxPasswordLength);
    passwordType = FieldIo::readPasswordType(reader);
    requestId = FieldIo::readU32(reader);
}

void MessageDocumentChangePassword::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_CHANGE_PASSWORD);
    auto& out = writer.bundleWriter();
    out.write(documentId, kMaxDocumentIdLength);
    out.write(currentPassword, kMaxPasswordLength);
    out.write(newPassword, kMaxPasswordLength);
    FieldIo::writePasswordType(writer, passwordType);
    FieldIo::writeU32(writer, requestId);
}

} // namespace Korrin

#include "protocol/MessageDocumentChangeState.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentChangeState::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(documentId, kMaxDocumentIdLength);
    in.readString(stateName, kMaxStateNameLength);
    flags = static_cast<DocumentStateChangeFlags>(FieldIo::readI32(reader));
    in.readString(password, kMaxPasswordLength);
    passwordType = FieldIo::readPasswordType(reader);
    requestId = FieldIo::readU32(reader);
}

void MessageDocumentChangeState::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_CHANGE_STATE);
    auto& out = writer.bundleWriter();
    out.write(documentId, kMaxDocumentIdLength);
    out.write(stateName, kMaxStateNameLength);
    FieldIo::writeI32(writer, flags);
    out.write(password, kMaxPasswordLength);
    FieldIo::writePasswordType(writer, passwordType);
    FieldIo::writeU32(writer, requestId);
}

} // namespace Korrin

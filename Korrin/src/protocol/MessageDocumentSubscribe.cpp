#include "protocol/MessageDocumentSubscribe.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentSubscribe::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(documentId, kMaxDocumentIdLength);
    documentWireId = FieldIo::readU32(reader);
    in.readString(password, kMaxPasswordLength);
    passwordType = FieldIo::readPasswordType(reader);
}

void MessageDocumentSubscribe::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_SUBSCRIBE);
    auto& out = writer.bundleWriter();
    out.write(documentId, kMaxDocumentIdLength);
    FieldIo::writeU32(writer, documentWireId);
    out.write(password, kMaxPasswordLength);
    FieldIo::writePasswordType(writer, passwordType);
}

} // namespace Korrin

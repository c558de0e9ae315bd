#include "protocol/MessageDocumentNew.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentNew::read(MessageReader& reader)
{
    reader.bundleReader().readString(password, kMaxPasswordLength);
    documentWireId = FieldIo::readU32(reader);
    info.read(reader);
}

void MessageDocumentNew::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_NEW);
    writer.bundleWriter().write(password, kMaxPasswordLength);
    FieldIo::writeU32(writer, documentWireId);
    info.write(writer);
}

} // namespace Korrin

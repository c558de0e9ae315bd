#include "MessageDocumentVerifyPassword.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentVerifyPassword::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentVerifyPassword::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_VERIFY_PASSWORD);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

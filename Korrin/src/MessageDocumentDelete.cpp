#include "MessageDocumentDelete.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentDelete::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentDelete::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_DELETE);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

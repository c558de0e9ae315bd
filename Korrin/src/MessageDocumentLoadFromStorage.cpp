#include "MessageDocumentLoadFromStorage.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentLoadFromStorage::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentLoadFromStorage::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_LOAD_FROM_STORAGE);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

#include "MessageDocumentSaveToStorage.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentSaveToStorage::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentSaveToStorage::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_SAVE_TO_STORAGE);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

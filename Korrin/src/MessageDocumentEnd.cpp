#include "MessageDocumentEnd.h"

#include "MessageWriter.h"

namespace Korrin {

void MessageDocumentEnd::read(MessageReader&)
{
}

void MessageDocumentEnd::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_END);
}

} // namespace Korrin

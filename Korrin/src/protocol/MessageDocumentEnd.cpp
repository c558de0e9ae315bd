#include "protocol/MessageDocumentEnd.h"

#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageDocumentEnd::read(MessageReader&)
{
}

void MessageDocumentEnd::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_END);
}

} // namespace Korrin

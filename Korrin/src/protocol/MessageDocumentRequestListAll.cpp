#include "protocol/MessageDocumentRequestListAll.h"

#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageDocumentRequestListAll::read(MessageReader&)
{
}

void MessageDocumentRequestListAll::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_REQUEST_LIST_ALL);
}

} // namespace Korrin

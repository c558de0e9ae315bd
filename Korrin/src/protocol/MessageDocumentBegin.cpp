#include "protocol/MessageDocumentBegin.h"

#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageDocumentBegin::read(MessageReader&)
{
}

void MessageDocumentBegin::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_BEGIN);
}

} // namespace Korrin

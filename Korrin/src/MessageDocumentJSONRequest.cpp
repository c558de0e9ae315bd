#include "MessageDocumentJSONRequest.h"

#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentJSONRequest::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentJSONRequest::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_DOCUMENT_JSON_REQUEST);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

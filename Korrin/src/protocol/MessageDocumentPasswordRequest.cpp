#include "protocol/MessageDocumentPasswordRequest.h"

#include "protocol/MessageFieldLimits.h"
#include "MessageFieldIo_p.h"

namespace Korrin {

void MessageDocumentPasswordRequest::read(MessageReader& reader)
{
    FieldIo::readPasswordRequest(reader, *this);
}

void MessageDocumentPasswordRequest::write(MessageWriter& writer) const
{
    writer.writeMessageType(m_type);
    FieldIo::writePasswordRequest(writer, *this);
}

} // namespace Korrin

/*
 * Carries the flush id back in the same layout as the request, so only the message type tells the
 * two apart.
 */
#include "protocol/MessageFlushResponse.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageFlushResponse::read(MessageReader& reader)
{
    flushId = reader.bundleReader().readInt32();
}

void MessageFlushResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_FLUSH_RESPONSE);
    writer.bundleWriter().write(flushId);
}

} // namespace Korrin

/*
 * Carries the reconnect token as binary data, with one shared length limit for both directions;
 * read stores it without checking that it belongs to any connection.
 */
#include "protocol/MessageHandShakeReconnect.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeReconnect::read(MessageReader& reader)
{
    reader.bundleReader().readBinary(token, kMaxReconnectTokenLength);
}

void MessageHandShakeReconnect::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_RECONNECT);
    writer.bundleWriter().write(token, kMaxReconnectTokenLength);
}

} // namespace Korrin

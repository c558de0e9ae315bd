/*
 * Carries the connection id as one signed 32-bit value after the message type; read accepts any
 * value, including zero and negatives.
 */
#include "protocol/MessageHandShakeSetConnectionId.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeSetConnectionId::read(MessageReader& reader)
{
    connectionId = reader.bundleReader().readInt32();
}

void MessageHandShakeSetConnectionId::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_SET_CONNECTION_ID);
    writer.bundleWriter().write(connectionId);
}

} // namespace Korrin

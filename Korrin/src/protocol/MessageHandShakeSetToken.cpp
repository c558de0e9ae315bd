/*
 * Carries the issued reconnect token as binary data under the same limit as the reconnect message,
 * so a token that fits here can be handed back.
 */
#include "protocol/MessageHandShakeSetToken.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeSetToken::read(MessageReader& reader)
{
    reader.bundleReader().readBinary(token, kMaxReconnectTokenLength);
}

void MessageHandShakeSetToken::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_SET_TOKEN);
    writer.bundleWriter().write(token, kMaxReconnectTokenLength);
}

} // namespace Korrin

#include "protocol/MessageHandShakeReconnect.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeReconnect::read(MessageReader& reader)
{
    reader.bundleReader().readBinary(token, kMaxLength);
}

void MessageHandShakeReconnect::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_RECONNECT);
    writer.bundleWriter().write(token, kMaxLength);
}

} // namespace Korrin

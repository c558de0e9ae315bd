#include "MessageHandShakeReconnect.h"

#include "MessageReader.h"
#include "MessageWriter.h"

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

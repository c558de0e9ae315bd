#include "protocol/MessageHandShakeSetToken.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeSetToken::read(MessageReader& reader)
{
    reader.bundleReader().readBinary(token, kMaxLength);
}

void MessageHandShakeSetToken::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_SET_TOKEN);
    writer.bundleWriter().write(token, kMaxLength);
}

} // namespace Korrin

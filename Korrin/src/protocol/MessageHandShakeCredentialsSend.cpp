/*
 * Carries the two credentials as length-limited text, the password before the token, with the same
 * limits for reading and writing.
 */
#include "protocol/MessageHandShakeCredentialsSend.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeCredentialsSend::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(password, kMaxPasswordLength);
    in.readString(token, kMaxTokenLength);
}

void MessageHandShakeCredentialsSend::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CREDENTIALS_SEND);
    auto& out = writer.bundleWriter();
    // Neither field is cut to fit, since a shortened credential would be a different one.
    out.write(password, kMaxPasswordLength);
    out.write(token, kMaxTokenLength);
}

} // namespace Korrin

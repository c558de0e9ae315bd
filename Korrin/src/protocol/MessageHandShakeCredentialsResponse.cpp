/*
 * Carries the login result and translates the "user blocked" code for older peers. The protocol
 * version held by the reader or writer decides whether the translation applies; the field order is
 * the same for every version.
 */
#include "protocol/MessageHandShakeCredentialsResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

namespace Korrin {

namespace {

// Peers at this version or older have no separate "user blocked" code.
bool isBeforeBlockedCode(unsigned int protocolVersion)
{
    // The bound is inclusive: 3.0.0 itself still counts as lacking the code.
    return protocolVersion <= kProtocol_3_0_0;
}

} // namespace

void MessageHandShakeCredentialsResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    in.readString(message, kMaxMessageTextLength);
    userId = in.readInt32();
    in.read(username);
    in.read(tokenHash);
    errorCode = in.readInt32();
    // Code and text must both match, because an old peer sends PermissionDenied for other refusals
    // too, and those must keep their code.
    if (isBeforeBlockedCode(reader.protocolVersion()) && errorCode == PermissionDenied
        && message == QLatin1String("User has been blocked")) {
        errorCode = UserBlocked;
        message = QStringLiteral("User is blocked");
    }
}

void MessageHandShakeCredentialsResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE);
    auto& out = writer.bundleWriter();
    out.writeTruncated(message, kMaxMessageTextLength);
    out.write(userId);
    out.write(username);
    out.write(tokenHash);
    // Only the value sent changes, 4 to 3; errorCode in this object stays UserBlocked.
    const bool downgrade = errorCode == UserBlocked && isBeforeBlockedCode(writer.protocolVersion());
    out.write(downgrade ? int32_t(PermissionDenied) : errorCode);
}

} // namespace Korrin

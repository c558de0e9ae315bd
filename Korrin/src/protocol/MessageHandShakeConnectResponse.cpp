/*
 * Carries the answer to a connect attempt in a layout that grows with the protocol named inside
 * it. Both read and write turn that protocol into a number and stop at the same two thresholds, so
 * a change to one side's fields or limits must be made on the other too.
 */
#include "protocol/MessageHandShakeConnectResponse.h"

#include "protocol/MessageFieldLimits.h"
#include "ByteStringMap_p.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include <QRegularExpression>

namespace Korrin {

namespace {

// Protocol of the message from which the server version travels (1.9.0) and the identity fields (3.0.0).
constexpr int kServerVersionAbove = 10899;
// Both thresholds are the last number without the fields: 29999 still stops before the identity
// fields, 30000 carries them.
constexpr int kServerIdentityAbove = 29999;

// The refusal text of servers older than this protocol family.
const QRegularExpression& oldServerRefusal()
{
    // Built on the first call and reused afterwards; the anchor accepts the phrase only at the
    // start of the text.
    static const QRegularExpression expression(QStringLiteral("^Given protocol \\(.*?\\) is not supported"));
    return expression;
}

} // namespace

void MessageHandShakeConnectResponse::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    accepted = in.readInt32();
    in.readString(message, kMaxMessageTextLength);
    in.readString(protocol, kMaxProtocolLength);
    const int version = versionInt(protocol);
    // Zero ends the message here. The text is replaced only if it matches the old refusal; any
    // other message stays as received.
    if (version == 0) {
        if (oldServerRefusal().match(message).hasMatch())
            message = QStringLiteral("This Brevia Haven server is too old and not supported. "
                                     "Please update the server to 3.0.0 or newer.");
        return;
    }
    // Fields the protocol does not carry are left as they were, which on a fresh object means
    // empty.
    if (version <= kServerVersionAbove)
        return;
    in.readString(serverVersion, kMaxFieldLength);
    if (version <= kServerIdentityAbove)
        return;
    in.readString(serverId, kMaxFieldLength);
    in.readString(serverEndonym, kMaxEndonymLength);
    extensions = ByteStringMap::read(reader, kMaxExtensionLength);
}

void MessageHandShakeConnectResponse::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CONNECT_RESPONSE);
    auto& out = writer.bundleWriter();
    out.write(accepted);
    out.writeTruncated(message, kMaxMessageTextLength);
    out.write(protocol, kMaxProtocolLength);
    // The protocol field must be set before writing, since it selects the layout; a version of 0
    // also stops at the first threshold.
    const int version = versionInt(protocol);
    if (version <= kServerVersionAbove)
        return;
    out.write(serverVersion, kMaxFieldLength);
    if (version <= kServerIdentityAbove)
        return;
    out.write(serverId, kMaxFieldLength);
    out.writeTruncated(serverEndonym, kMaxEndonymLength);
    ByteStringMap::write(writer, extensions, kMaxExtensionLength);
}

} // namespace Korrin

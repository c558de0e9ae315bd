/*
 * Carries a key of at most 100 bytes and supplies the built-in one; read just stores what arrives
 * and compares it with nothing.
 */
#include "protocol/MessageHandShakeInitKey.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageHandShakeInitKey::read(MessageReader& reader)
{
    reader.bundleReader().readBinary(key, kMaxLength);
}

void MessageHandShakeInitKey::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_INIT_KEY);
    writer.bundleWriter().write(key, kMaxLength);
}

QByteArray MessageHandShakeInitKey::defaultKey()
{
    // Made once (thread-safe static initialisation); copies share the bytes.
    static const QByteArray key = QByteArrayLiteral("brv-Kq7#Wm2!zLp9$Xt4e");
    // A caller that changes its copy detaches it, so the static key keeps its value.
    return key;
}

} // namespace Korrin

/*
 * Carries a counted list of protocol texts, the count first and the entries in list order, and
 * offers the first entry as readable text.
 */
#include "protocol/MessageHandShakeConnect.h"

#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <stdexcept>

namespace Korrin {

void MessageHandShakeConnect::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    const uint32_t count = in.readUInt32();
    // Checked before reserve, so an announced count cannot claim storage beyond the limit: 100
    // passes, 101 throws.
    if (count > kMaxProtocols)
        throw std::invalid_argument("Too many protocols in a hand shake message");
    QList<QByteArray> list;
    list.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        QByteArray protocol;
        in.readString(protocol, kMaxProtocolLength);
        list.append(protocol);
    }
    // Assigned only once every entry has been read; a throw on the way leaves the earlier list
    // untouched.
    protocols = list;
}

void MessageHandShakeConnect::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CONNECT);
    auto& out = writer.bundleWriter();
    out.write(static_cast<uint32_t>(protocols.size()));
    for (const QByteArray& protocol : protocols)
        out.write(protocol, kMaxProtocolLength);
}

QString MessageHandShakeConnect::newestProtocol() const
{
    if (protocols.isEmpty() || protocols.first().isNull())
        return QString();
    const QByteArray& first = protocols.first();
    // Bytes from the first zero on are dropped: "3.0.0", a zero and "x" give "3.0.0".
    const int zero = first.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? first : first.left(zero));
}

} // namespace Korrin

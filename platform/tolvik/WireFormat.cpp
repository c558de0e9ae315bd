/*
 * Builds the byte strings of the wire protocol: the preamble, frame headers and the payloads of
 * control messages. Fields are appended one after another in little-endian order with no padding,
 * so the order and width of the calls are the layout itself.
 */
#include "tolvik/WireFormat.h"

#include <QtEndian>

namespace Tolvik::Wire {

namespace {

// Callers name T, because a plain 0 would be deduced as int and take four bytes.
template<typename T>
void append(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

QByteArray preamble(uint32_t maxBundle)
{
    // The fields take 6 + 1 + 1 + 2 + 4 + 2 bytes, which makes kPreambleSize, 16.
    QByteArray out(kMagic, kMagicSize);
    append<uint8_t>(out, kMajor);
    append<uint8_t>(out, kMinor);
    append<uint16_t>(out, 0);
    append<uint32_t>(out, maxBundle);
    append<uint16_t>(out, 0);
    return out;
}

QByteArray frameHeader(uint32_t size, uint8_t channel, bool end)
{
    QByteArray out;
    out.reserve(kHeaderSize);
    // Size 5, channel 9 and end set give the bytes 05 00 00 00 09 01 00 00.
    append<uint32_t>(out, size);
    append<uint8_t>(out, channel);
    append<uint8_t>(out, end ? kFlagEnd : 0);
    append<uint16_t>(out, 0);
    return out;
}

QByteArray pingPayload(int64_t senderTime)
{
    QByteArray out;
    append<uint8_t>(out, CONTROL_PING);
    append<int64_t>(out, senderTime);
    return out;
}

QByteArray pongPayload(int64_t echoedTime, int64_t responderTime)
{
    QByteArray out;
    append<uint8_t>(out, CONTROL_PONG);
    append<int64_t>(out, echoedTime);
    append<int64_t>(out, responderTime);
    return out;
}

QByteArray closePayload(uint32_t reason, const QString& text)
{
    const QByteArray utf8 = text.toUtf8().left(kMaxRefusalText);
    QByteArray out;
    append<uint8_t>(out, CONTROL_CLOSE);
    append<uint32_t>(out, reason);
    // The length after the cut, in UTF-8 bytes rather than characters.
    append<uint32_t>(out, uint32_t(utf8.size()));
    out.append(utf8);
    return out;
}

} // namespace Tolvik::Wire

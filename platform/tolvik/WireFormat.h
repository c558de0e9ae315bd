#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Byte layout of the transport wire v1.0 (little-endian): a 16-byte preamble, then frames of an 8-byte
// header and N payload bytes.
namespace Tolvik::Wire {

constexpr char kMagic[] = "tolvik";
constexpr int kMagicSize = 6;
constexpr uint8_t kMajor = 1;
constexpr uint8_t kMinor = 0;
constexpr int kPreambleSize = 16;
constexpr int kHeaderSize = 8;
constexpr uint32_t kMaxFragment = 65536;
constexpr uint32_t kMaxBundle = 134217728;
constexpr uint8_t kLastDataChannel = 10;
constexpr uint8_t kControlChannel = 0x7F;
constexpr uint8_t kFlagEnd = 0x01;
// The longest "Error:" text read from a peer that refuses the connection.
constexpr int kMaxRefusalText = 4096;

enum ControlKind : uint8_t { CONTROL_PING = 1, CONTROL_PONG = 2, CONTROL_CLOSE = 3 };
enum CloseReason : uint32_t { CLOSE_NORMAL = 0, CLOSE_PROTOCOL_ERROR = 1 };

QByteArray preamble(uint32_t maxBundle = kMaxBundle);
QByteArray frameHeader(uint32_t size, uint8_t channel, bool end);
QByteArray pingPayload(int64_t senderTime);
QByteArray pongPayload(int64_t echoedTime, int64_t responderTime);
QByteArray closePayload(uint32_t reason, const QString& text);

} // namespace Tolvik::Wire

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Korrin {

// A protocol version packed as major * 10000 + minor * 100 + patch (3.2.0 is 30200); 0 is no version.
using ProtocolVersion = unsigned int;

inline constexpr ProtocolVersion kProtocol_3_0_0 = 30000;
inline constexpr ProtocolVersion kProtocol_3_1_0 = 30100;
inline constexpr ProtocolVersion kProtocol_3_1_1 = 30101;
inline constexpr ProtocolVersion kProtocol_3_2_0 = 30200;

// The versions this build speaks, newest first: "3.2.0", "3.1.1", "3.1.0", "3.0.0".
QList<QByteArray> supportedProtocols();

// "major.minor.patch" in decimal; a negative number keeps its minus sign.
QString versionString(int major, int minor, int patch);
// The text of a packed version: v / 10000, (v / 100) % 100, v % 100, truncating.
QString versionString(int packed);

// The packed form of "major.minor.patch" (each part an optionally signed decimal integer), 0 for any
// other text. Parts are not range-checked: "1.100.0" gives 20000.
int versionInt(const QByteArray& text);
int versionInt(const QString& text);
int versionInt(const char* text);

} // namespace Korrin

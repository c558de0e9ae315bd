/*
 * Converts protocol versions between their packed number and dotted text. The versionInt overloads
 * reduce their input to a pointer and length for versionIntOf, which reports malformed text as 0
 * rather than by an exception.
 */
#include "protocol/ProtocolVersion.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Korrin {

namespace {

// One part of a version text: an optional sign and at least one decimal digit, nothing else.
std::optional<int64_t> parsePart(const char* begin, const char* end)
{
    // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand; the digit
    // check then refuses "+-3" and a lone "+".
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin == end || *begin < '0' || *begin > '9')
            return std::nullopt;
    }
    int value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
    // Fails on an empty part, a value outside int, or characters left over, as in "2a".
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

int versionIntOf(const char* text, size_t length)
{
    const char* end = text + length;
    int64_t parts[3];
    int count = 0;
    const char* begin = text;
    while (true) {
        const char* dot = static_cast<const char*>(std::memchr(begin, '.', size_t(end - begin)));
        const char* partEnd = dot ? dot : end;
        // A fourth part ends the parse here, before it could be stored past the end of parts;
        // "3.2" fails at the count check after the loop instead.
        if (count == 3)
            return 0;
        const auto part = parsePart(begin, partEnd);
        if (!part)
            return 0;
        parts[count++] = *part;
        if (!dot)
            break;
        begin = dot + 1;
    }
    if (count != 3)
        return 0;
    // Wraps like 32-bit arithmetic for absurd parts instead of overflowing.
    const int64_t packed = parts[0] * 10000 + parts[1] * 100 + parts[2];
    return static_cast<int>(static_cast<uint32_t>(packed));
}

} // namespace

QList<QByteArray> supportedProtocols()
{
    QList<QByteArray> list;
    for (const int version : {int(kProtocol_3_2_0), int(kProtocol_3_1_1), int(kProtocol_3_1_0), int(kProtocol_3_0_0)})
        list.append(versionString(version).toLatin1());
    return list;
}

QString versionString(int major, int minor, int patch)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QString versionString(int packed)
{
    // 30101 gives 3, then 301 % 100 = 1, then 1: "3.1.1".
    return versionString(packed / 10000, (packed / 100) % 100, packed % 100);
}

int versionInt(const QByteArray& text)
{
    return versionIntOf(text.constData(), size_t(text.size()));
}

int versionInt(const QString& text)
{
    return versionInt(text.toUtf8());
}

int versionInt(const char* text)
{
    return text ? versionIntOf(text, std::strlen(text)) : 0;
}

} // namespace Korrin

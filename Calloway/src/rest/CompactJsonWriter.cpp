#include "Calloway/rest/CompactJsonWriter.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace Calloway {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr double kTwoTo53 = 9007199254740992.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The "\uXXXX" form of a UTF-16 unit, as Qt writes a control character or an unpaired surrogate.
char* escapeUnit(char* out, char16_t unit)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = kHexDigits[(unit >> 12) & 15];
    *out++ = kHexDigits[(unit >> 8) & 15];
    *out++ = kHexDigits[(unit >> 4) & 15];
    *out++ = kHexDigits[unit & 15];
    return out;
}

char* writeAscii(char* out, char16_t unit)
{
    if (unit >= 0x20 && unit != '"' && unit != '\\') {
        *out++ = char(unit);
        return out;
    }
    *out++ = '\\';
    switch (unit) {
    case '"':
        *out++ = '"';
        return out;
    case '\\':
        *out++ = '\\';
        return out;
    case '\b':
        *out++ = 'b';
        return out;
    case '\f':
        *out++ = 'f';
        return out;
    case '\n':
        *out++ = 'n';
        return out;
    case '\r':
        *out++ = 'r';
        return out;
    case '\t':
        *out++ = 't';
        return out;
    default:
        return escapeUnit(out - 1, unit);
    }
}

} // namespace

void CompactJsonWriter::object(const QJsonObject& object)
{
    m_text += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            m_text += ',';
        first = false;
        string(it.key());
        m_text += ':';
        value(it.value());
    }
    m_text += '}';
}

void CompactJsonWriter::array(const QJsonArray& array)
{
    m_text += '[';
    bool first = true;
    for (const QJsonValue& element : array) {
        if (!first)
            m_text += ',';
        first = false;
        value(element);
    }
    m_text += ']';
}

void CompactJsonWriter::value(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        boolean(value.toBool());
        return;
    case QJsonValue::Double:
        number(value.toDouble());
        return;
    case QJsonValue::String:
        string(value.toString());
        return;
    case QJsonValue::Array:
        array(value.toArray());
        return;
    case QJsonValue::Object:
        object(value.toObject());
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        m_text += "null";
        return;
    }
}

void CompactJsonWriter::string(QStringView string)
{
    // Room for the longest form of every unit ("\uXXXX"); the text is cut to what was written.
    const int start = m_text.size();
    m_text.resize(start + 2 + 6 * int(string.size()));
    char* out = m_text.data() + start;
    *out++ = '"';
    const char16_t* unit = string.utf16();
    const char16_t* const end = unit + string.size();
    while (unit != end) {
        const char16_t u = *unit++;
        if (u < 0x80) {
            out = writeAscii(out, u);
        } else if (u < 0x800) {
            *out++ = char(0xc0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && unit != end && QChar::isLowSurrogate(*unit)) {
            const char32_t code = QChar::surrogateToUcs4(u, *unit++);
            *out++ = char(0xf0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3f));
            *out++ = char(0x80 | ((code >> 6) & 0x3f));
            *out++ = char(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            out = escapeUnit(out, u);
        } else {
            *out++ = char(0xe0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        }
    }
    *out++ = '"';
    m_text.resize(int(out - m_text.constData()));
}

void CompactJsonWriter::number(double number)
{
    if (!std::isfinite(number)) {
        m_text += "null";
        return;
    }
    const double magnitude = std::fabs(number);
    const bool whole = std::trunc(number) == number;
    // A whole number below 2^53 is its digits (-0 is "0"), which Qt's shortest form gives as well, slower.
    if (whole && magnitude < kTwoTo53) {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, int64_t(number));
        m_text.append(digits, int(written.ptr - digits));
        return;
    }
    // Qt writes a whole number below 2^64 without an exponent, any other in the shorter of both forms.
    m_text += QByteArray::number(number, whole && magnitude < kTwoTo64 ? 'f' : 'g', QLocale::FloatingPointShortest);
}

} // namespace Calloway

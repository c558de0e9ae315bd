/*
 * Converts between text and values with standard streams, cuts UTF-8 and demangles type names. The
 * array and string overloads of utf8Substr end in the pointer version, which only computes a
 * length. Parsing copies the text up to its first NUL before a stream reads it.
 */
#include "ferrow/StringUtils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace Ferrow::StringUtils {

namespace {

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

template <typename T>
QString streamed(T value)
{
    // The stream's default format applies: 1234567.0 becomes "1.23457e+06".
    std::ostringstream os;
    os << value;
    return QString::fromStdString(os.str());
}

std::string upToNul(const QByteArray& text)
{
    const int nul = text.indexOf('\0');
    return std::string(text.constData(), size_t(nul < 0 ? text.size() : nul));
}

} // namespace

size_t utf8Substr(const char* bytes, size_t count, size_t max)
{
    // Past this check count exceeds max, so bytes[max] can be read.
    if (count <= max)
        return count;
    if (!isContinuation(bytes[max]))
        return max;
    // bytes[max] continues a character: cut before that character's lead byte (at most 3 back).
    for (size_t j = max; j > 0 && max - j < 3; --j) {
        // The euro sign is E2 82 AC: with max 2, bytes[2] is AC, the loop passes 82, finds the
        // lead byte E2 at index 0 and returns 0.
        const unsigned char c = static_cast<unsigned char>(bytes[j - 1]);
        if ((c & 0xC0) == 0xC0)
            return j - 1;
        // Neither lead nor continuation, so an ASCII byte: the sequence has no lead byte.
        if ((c & 0xC0) != 0x80)
            break;
    }
    return max; // not valid UTF-8 here: a plain byte cut
}

QByteArray utf8Substr(const QByteArray& utf8, size_t maxBytes)
{
    return utf8.left(int(utf8Substr(utf8.constData(), size_t(utf8.size()), maxBytes)));
}

QByteArray utf8Substr(const QString& text, size_t maxBytes)
{
    return utf8Substr(text.toUtf8(), maxBytes);
}

QString toString(int value)
{
    return streamed(value);
}

QString toString(unsigned int value)
{
    return streamed(value);
}

QString toString(long value)
{
    return streamed(value);
}

QString toString(unsigned long value)
{
    return streamed(value);
}

QString toString(float value)
{
    return streamed(value);
}

QString toString(double value)
{
    return streamed(value);
}

template <>
TimeStamp fromString<TimeStamp>(const QByteArray& text)
{
    std::istringstream is(upToNul(text));
    TimeStamp value;
    is >> value;
    return value;
}

template <>
Color fromString<Color>(const QByteArray& text)
{
    std::istringstream is(upToNul(text));
    Color color;
    float* components[] = {&color.r, &color.g, &color.b, &color.a};
    for (float* component : components) {
        is >> std::ws;
        // Blanks are skipped first so that "0.5 " ends here with g unchanged; reading on would
        // fail and set g to 0.
        if (is.eof())
            break; // exhausted: the rest keep their start values
        float v = 0.0f;
        if (!(is >> v)) {
            *component = 0.0f;
            break;
        }
        *component = v;
    }
    return color;
}

QByteArray demangle(const char* mangledName)
{
    if (!mangledName)
        return {};
    if (*mangledName == '*')
        ++mangledName;
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangledName, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? QByteArray(readable.get()) : QByteArray(mangledName);
}

} // namespace Ferrow::StringUtils

#include "ferrow/ValueTexts.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace Ferrow::StringUtils {

namespace {

std::string upToNul(const QByteArray& text)
{
    const int nul = text.indexOf('\0');
    return std::string(text.constData(), size_t(nul < 0 ? text.size() : nul));
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(const char* p, const char* end)
{
    return p != end && *p >= '0' && *p <= '9';
}

// The common short form (at most 2^24 as the digits' integer, a decimal exponent within 10) computed
// exactly: both factors are exact floats, so one multiplication or division rounds correctly. Other
// forms return false and are left to from_chars. Stops where from_chars would.
bool readShortNumber(const char* p, const char* end, float& value, const char*& stop)
{
    static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    uint64_t digits = 0;
    int scale = 0;
    bool any = false;
    for (; isDigit(p, end); ++p, any = true) {
        digits = digits * 10 + uint64_t(*p - '0');
        if (digits > (1u << 24))
            return false;
    }
    if (p != end && *p == '.') {
        ++p;
        for (; isDigit(p, end); ++p, any = true) {
            digits = digits * 10 + uint64_t(*p - '0');
            --scale;
            if (digits > (1u << 24))
                return false;
        }
    }
    if (!any)
        return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool negativeExponent = q != end && *q == '-';
        if (q != end && (*q == '-' || *q == '+'))
            ++q;
        if (isDigit(q, end)) {
            int exponent = 0;
            for (; isDigit(q, end); ++q) {
                if (exponent > 100)
                    return false;
                exponent = exponent * 10 + (*q - '0');
            }
            scale += negativeExponent ? -exponent : exponent;
            p = q;
        }
    }
    if (scale < -10 || scale > 10)
        return false;
    const float magnitude = scale >= 0 ? float(digits) * powers[scale] : float(digits) / powers[-scale];
    value = negative ? -magnitude : magnitude;
    stop = p;
    return true;
}

// One number as a default std::istream reads a float: white space skipped, an optional sign, decimal
// digits with a point and an exponent. Locale-independent and without a stream, since stored strokes
// hold tens of thousands of nodes. Returns false (position unchanged) when no number starts here.
bool readNumber(const char*& position, const char* end, float& value)
{
    const char* p = position;
    while (p != end && isSpace(*p))
        ++p;
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-' && *(p + 1) != '+')
        ++p;
    if (p == end || !(std::strchr("-.0123456789", *p)))
        return false;
    if (readShortNumber(p, end, value, position))
        return true;
    const std::from_chars_result result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return false;
    if (result.ec == std::errc::result_out_of_range) {
        // The stream gives the largest finite value (or 0 for an underflow); from_chars leaves it unset.
        value = 0.0f;
    }
    position = result.ptr;
    return true;
}

const char* nulOrEnd(const char* begin, const char* end)
{
    const void* nul = std::memchr(begin, 0, size_t(end - begin));
    return nul ? static_cast<const char*>(nul) : end;
}

template <typename V>
V vectorFromText(const QByteArray& text)
{
    std::istringstream is(upToNul(text));
    V value;
    if (!(is >> value.x))
        return V(decltype(value.x)(), decltype(value.y)());
    if (!(is >> value.y))
        value.y = {};
    return value;
}

} // namespace

QString toString(const Zephrin::Vector2T<float>& value)
{
    std::ostringstream os;
    os << double(value.x) << ' ' << double(value.y);
    return QString::fromStdString(os.str());
}

QString toString(const Zephrin::Vector2T<int>& value)
{
    std::ostringstream os;
    os << value.x << ' ' << value.y;
    return QString::fromStdString(os.str());
}

QString toString(const ColorPMA& value)
{
    std::ostringstream os;
    os << double(value.r) << ' ' << double(value.g) << ' ' << double(value.b) << ' ' << double(value.a);
    return QString::fromStdString(os.str());
}

QString toString(const Glenmar::BezierNode& value)
{
    std::ostringstream os;
    const Zephrin::Vector3T<float>* parts[] = {&value.in, &value.point, &value.out};
    const char* separator = "";
    for (const Zephrin::Vector3T<float>* part : parts) {
        os << separator << double(part->x) << ' ' << double(part->y) << ' ' << double(part->z);
        separator = " ";
    }
    return QString::fromStdString(os.str());
}

template <>
Zephrin::Vector2T<float> fromString<Zephrin::Vector2T<float>>(const QByteArray& text)
{
    return vectorFromText<Zephrin::Vector2T<float>>(text);
}

template <>
Zephrin::Vector2T<int> fromString<Zephrin::Vector2T<int>>(const QByteArray& text)
{
    return vectorFromText<Zephrin::Vector2T<int>>(text);
}

ColorPMA colorPMAFromText(const char* begin, const char* end)
{
    end = nulOrEnd(begin, end);
    ColorPMA color(0.0f, 0.0f, 0.0f, 1.0f);
    float* components[] = {&color.r, &color.g, &color.b, &color.a};
    const char* position = begin;
    for (float* component : components) {
        while (position != end && isSpace(*position))
            ++position;
        if (position == end)
            break; // exhausted: this and the later components keep their start values
        float v = 0.0f;
        if (!readNumber(position, end, v)) {
            *component = 0.0f;
            break;
        }
        *component = v;
    }
    return color;
}

Glenmar::BezierNode bezierNodeFromText(const char* begin, const char* end)
{
    end = nulOrEnd(begin, end);
    Glenmar::BezierNode node;
    float* components[] = {&node.in.x,    &node.in.y,    &node.in.z,  &node.point.x, &node.point.y,
                           &node.point.z, &node.out.x,   &node.out.y, &node.out.z};
    const char* position = begin;
    for (float* component : components) {
        if (!readNumber(position, end, *component))
            break; // this and the later components stay 0
    }
    return node;
}

template <>
ColorPMA fromString<ColorPMA>(const QByteArray& text)
{
    return colorPMAFromText(text.constData(), text.constData() + text.size());
}

template <>
Glenmar::BezierNode fromString<Glenmar::BezierNode>(const QByteArray& text)
{
    return bezierNodeFromText(text.constData(), text.constData() + text.size());
}

} // namespace Ferrow::StringUtils

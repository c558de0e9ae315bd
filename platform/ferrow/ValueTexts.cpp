#include "ferrow/ValueTexts.h"

#include <charconv>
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

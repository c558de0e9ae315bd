#pragma once

#include "ferrow/Color.h"
#include "ferrow/StringUtils.h"
#include "ferrow/TimeStamp.h"
#include "ostrel/NumericConversion.h"

#include <QByteArray>
#include <QString>

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace Ostrel {

// What differs per value type in the attribute family: the equality that decides whether a value changed,
// the equality of the transition turn-back tests, the value at an eased fraction of a transition, and the
// archive text form. The primary template serves types with == and stream insertion/extraction; built-in
// types are specialised below.
template <typename T, typename Enable = void>
struct AttributeValueTraits
{
    // Decides changes in setValue, clearValue, isChanged and transition steps.
    static bool equal(const T& a, const T& b) { return a == b; }
    // Decides whether a retarget turns a running transition back or forwards.
    static bool transitionEqual(const T& a, const T& b) { return a == b; }
    // Discrete values switch at half way.
    static T interpolate(const T& from, const T& to, float y) { return y >= 0.5f ? to : from; }

    static QString toArchiveText(const T& value)
    {
        std::ostringstream stream;
        stream << value;
        return QString::fromStdString(stream.str());
    }
    static T fromArchiveText(const QString& text)
    {
        std::istringstream stream(text.toUtf8().constData());
        T value{};
        stream >> value;
        return value;
    }
};

// Single-precision blend of two numbers, as every numeric transition computes it.
inline float transitionBlend(float from, float to, float y)
{
    return (1.0f - y) * from + y * to;
}

template <>
struct AttributeValueTraits<int>
{
    static bool equal(int a, int b) { return a == b; }
    static bool transitionEqual(int a, int b) { return a == b; }
    static int interpolate(int from, int to, float y)
    {
        return NumericConversion::roundToInt32(transitionBlend(float(from), float(to), y));
    }
    static QString toArchiveText(int value) { return Ferrow::StringUtils::toString(value); }
    static int fromArchiveText(const QString& text) { return text.toUtf8().toInt(nullptr, 10); }
};

template <>
struct AttributeValueTraits<unsigned int>
{
    static bool equal(unsigned int a, unsigned int b) { return a == b; }
    static bool transitionEqual(unsigned int a, unsigned int b) { return a == b; }
    static unsigned int interpolate(unsigned int from, unsigned int to, float y)
    {
        return static_cast<unsigned int>(NumericConversion::roundToInt64(transitionBlend(float(from), float(to), y)));
    }
    static QString toArchiveText(unsigned int value) { return Ferrow::StringUtils::toString(value); }
    static unsigned int fromArchiveText(const QString& text) { return text.toUtf8().toUInt(nullptr, 10); }
};

template <>
struct AttributeValueTraits<long>
{
    static bool equal(long a, long b) { return a == b; }
    static bool transitionEqual(long a, long b) { return a == b; }
    static long interpolate(long from, long to, float y)
    {
        return NumericConversion::roundToInt64(transitionBlend(float(from), float(to), y));
    }
    static QString toArchiveText(long value) { return Ferrow::StringUtils::toString(value); }
    static long fromArchiveText(const QString& text) { return text.toUtf8().toLong(nullptr, 10); }
};

template <>
struct AttributeValueTraits<unsigned long>
{
    static bool equal(unsigned long a, unsigned long b) { return a == b; }
    static bool transitionEqual(unsigned long a, unsigned long b) { return a == b; }
    static unsigned long interpolate(unsigned long from, unsigned long to, float y)
    {
        return NumericConversion::roundToUInt64(transitionBlend(float(from), float(to), y));
    }
    static QString toArchiveText(unsigned long value) { return Ferrow::StringUtils::toString(value); }
    static unsigned long fromArchiveText(const QString& text) { return text.toUtf8().toULong(nullptr, 10); }
};

template <>
struct AttributeValueTraits<float>
{
    // Bit pattern: 0.0 and -0.0 differ, an identical NaN is equal.
    static bool equal(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
    // Numeric: a NaN never matches.
    static bool transitionEqual(float a, float b) { return a == b; }
    static float interpolate(float from, float to, float y) { return transitionBlend(from, to, y); }
    static QString toArchiveText(float value) { return Ferrow::StringUtils::toString(value); }
    static float fromArchiveText(const QString& text) { return text.toUtf8().toFloat(); }
};

template <>
struct AttributeValueTraits<Ferrow::TimeStamp>
{
    static bool equal(Ferrow::TimeStamp a, Ferrow::TimeStamp b) { return a == b; }
    static bool transitionEqual(Ferrow::TimeStamp a, Ferrow::TimeStamp b) { return a == b; }
    // Rounded into 64 bits, so that counts beyond the 32-bit range (every real date) stay meaningful.
    static Ferrow::TimeStamp interpolate(Ferrow::TimeStamp from, Ferrow::TimeStamp to, float y)
    {
        return Ferrow::TimeStamp(
            NumericConversion::roundToInt64(transitionBlend(float(from.raw()), float(to.raw()), y)));
    }
    static QString toArchiveText(Ferrow::TimeStamp value);
    static Ferrow::TimeStamp fromArchiveText(const QString& text);
};

template <>
struct AttributeValueTraits<Ferrow::Color>
{
    // Numeric per component: any NaN counts as different.
    static bool equal(const Ferrow::Color& a, const Ferrow::Color& b) { return a == b; }
    static bool transitionEqual(const Ferrow::Color& a, const Ferrow::Color& b) { return a == b; }
    static Ferrow::Color interpolate(const Ferrow::Color& from, const Ferrow::Color& to, float y)
    {
        return Ferrow::Color(transitionBlend(from.r, to.r, y), transitionBlend(from.g, to.g, y),
                             transitionBlend(from.b, to.b, y), transitionBlend(from.a, to.a, y));
    }
    // "r g b a", each component as a double with six significant digits.
    static QString toArchiveText(const Ferrow::Color& value);
    static Ferrow::Color fromArchiveText(const QString& text);
};

template <>
struct AttributeValueTraits<QString>
{
    static bool equal(const QString& a, const QString& b) { return a == b; }
    static bool transitionEqual(const QString& a, const QString& b) { return a == b; }
    static QString interpolate(const QString& from, const QString& to, float y) { return y >= 0.5f ? to : from; }
    static QString toArchiveText(const QString& value) { return value; }
    static QString fromArchiveText(const QString& text) { return text; }
};

template <>
struct AttributeValueTraits<bool>
{
    static bool equal(bool a, bool b) { return a == b; }
    static bool transitionEqual(bool a, bool b) { return a == b; }
    static bool interpolate(bool from, bool to, float y) { return y >= 0.5f ? to : from; }
    static QString toArchiveText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
    // "true", "on", "yes" (any case) or a non-zero integer.
    static bool fromArchiveText(const QString& text);
};

// Enumerations: the enumerator's integer in signed decimal; read as one 64-bit integer whose low 32 bits
// become the enumerator (no number gives 0).
template <typename E>
struct AttributeValueTraits<E, std::enable_if_t<std::is_enum_v<E>>>
{
    static bool equal(E a, E b) { return a == b; }
    static bool transitionEqual(E a, E b) { return a == b; }
    static E interpolate(E from, E to, float y) { return y >= 0.5f ? to : from; }
    static QString toArchiveText(E value) { return QString::number(static_cast<int32_t>(value)); }
    static E fromArchiveText(const QString& text) { return fromText(text.toUtf8()); }

    static E fromText(const QByteArray& text)
    {
        std::istringstream stream(std::string(text.constData()));
        long long number = 0;
        if (!(stream >> number))
            number = 0;
        return static_cast<E>(static_cast<int32_t>(static_cast<uint32_t>(number)));
    }
};

} // namespace Ostrel

#pragma once

#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace Brisko {
class TypeRegistry;
}

namespace Korrin {

// The SQL text of composite column values: N numbers of type T as the database writes a composite
// literal, "(a,b,...)" without blanks, or the bare number for N = 1. Floats use the shortest text
// that reads back to the same float, so a stored value survives a round trip unchanged.

namespace SqlCompositeDetail {

template <typename T>
QString numberText(T value)
{
    std::array<char, 48> buffer{};
    std::to_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        // printf's %g with the fewest significant digits that read back to the same float: the
        // shortest scientific form gives that count (at most 9), %g its layout (1234567, 0.5, 1e-07).
        const auto shortest = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::scientific);
        int digits = 0;
        for (const char* c = buffer.data(); c != shortest.ptr && *c != 'e'; ++c)
            digits += (*c >= '0' && *c <= '9') ? 1 : 0;
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general,
                               digits > 0 ? digits : 1);
    } else {
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    }
    return QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
}

// ASCII text without the blanks around it: a part that does not start with a number gives 0.
template <typename T>
T numberFromText(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    T value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : T{};
}

template <typename T>
T numberFromText(const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    return numberFromText<T>(std::string_view(latin.constData(), size_t(latin.size())));
}

template <typename T>
constexpr const char* typeName()
{
    if constexpr (std::is_floating_point_v<T>)
        return "f";
    else if constexpr (sizeof(T) == 8)
        return "l";
    else
        return "i";
}

} // namespace SqlCompositeDetail

// Serialised value to SQL text: N raw values of T from the reader. Too few bytes left: throws
// std::out_of_range and reads nothing.
template <typename T, int N>
QVariant deserializeX(Brisko::BundleReaderCore& reader)
{
    const char* bytes = reader.read(uint32_t(sizeof(T) * N));
    std::array<T, N> values;
    std::memcpy(values.data(), bytes, sizeof(values));
    if constexpr (N == 1) {
        return SqlCompositeDetail::numberText(values[0]);
    } else {
        QStringList parts;
        for (const T value : values)
            parts.append(SqlCompositeDetail::numberText(value));
        return QString(QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
}

// SQL text to serialised value: N raw values of T, padded to a multiple of 4 bytes. The enclosing
// parentheses are dropped untested; parts beyond the N-th are ignored.
template <typename T, int N>
void serializeX(Brisko::BundleWriterCore& writer, const QVariant& value)
{
    const std::string name = SqlCompositeDetail::typeName<T>();
    if (!value.canConvert<QString>())
        throw std::invalid_argument("serializeX: Given QVariant can't be converted to " + name);
    QString text = value.toString();
    if (text.isEmpty() || (N > 1 && text.size() < 2))
        throw std::invalid_argument("serializeX: QVariant is too short to be converted to " + name);
    if constexpr (N > 1)
        text = text.mid(1, text.size() - 2);
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() < N)
        throw std::invalid_argument("serializeX: Wrong number of fields to be converted to " + name
                                    + " str = " + text.toStdString());
    std::array<T, N> values;
    for (int i = 0; i < N; ++i)
        values[i] = SqlCompositeDetail::numberFromText<T>(parts[i]);
    writer.writeData(values.data(), uint32_t(sizeof(values)));
}

// Registers the SQL text forms of the composite value types (colours, vectors, sizes, locations,
// Bézier nodes and 64-bit integers) as the registry's variant forms of their type ids.
void registerSqlCompositeValues(Brisko::TypeRegistry& registry);

} // namespace Korrin

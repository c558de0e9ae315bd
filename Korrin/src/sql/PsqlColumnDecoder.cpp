#include "sql/PsqlColumnDecoder.h"

#include "brisko/ValueTypeId.h"
#include "sql/PsqlArrayText.h"
#include "sql/SqlCompositeValues.h"

#include <QString>
#include <QVariant>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace Korrin {

namespace {

namespace Id = Brisko::ValueTypeId;
using VariantWriter = Brisko::TypeRegistry::VariantWriter;
using CompositeWriter = void (*)(Brisko::BundleWriterCore&, const QVariant&);

// The PostgreSQL types whose cells the Qt driver hands over as other variants than text.
enum PgType : uint32_t {
    PgBool = 16,
    PgInt8 = 20,
    PgInt2 = 21,
    PgInt4 = 23,
    PgText = 25,
    PgOid = 26,
    PgFloat4 = 700,
    PgFloat8 = 701,
    PgBpchar = 1042,
    PgVarchar = 1043,
    PgNumeric = 1700,
};

bool isVectorType(uint32_t typeId)
{
    return (typeId >> 24) == 1;
}

bool isNumericElement(uint32_t elementType)
{
    return elementType == Id::Float || elementType == Id::Int32 || elementType == Id::Int64;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The registry's own conversions, to recognise them in a registry that may have replaced some.
const Brisko::TypeRegistry& builtInRegistry()
{
    static const Brisko::TypeRegistry registry;
    return registry;
}

bool isBuiltIn(const VariantWriter& write, uint32_t typeId)
{
    const VariantWriter own = builtInRegistry().createVariantSerializer(typeId);
    return own && write.target_type() == own.target_type();
}

bool isComposite(const VariantWriter& write, CompositeWriter composite)
{
    const CompositeWriter* target = write.target<CompositeWriter>();
    return target && *target == composite;
}

PsqlColumnDecoder::Form formOf(const VariantWriter& write, uint32_t typeId)
{
    using Form = PsqlColumnDecoder::Form;
    if (!write)
        return Form::Variant;
    struct Composite {
        CompositeWriter writer;
        Form form;
    };
    const Composite composites[] = {{serializeX<float, 4>, Form::Floats4}, {serializeX<float, 2>, Form::Floats2},
                                    {serializeX<int32_t, 2>, Form::Ints2}, {serializeX<int64_t, 1>, Form::Long1},
                                    {serializeX<float, 9>, Form::Floats9}};
    for (const Composite& c : composites)
        if (isComposite(write, c.writer))
            return c.form;
    switch (typeId) {
    case Id::Bool:
        return isBuiltIn(write, typeId) ? Form::Bool : Form::Variant;
    case Id::Int32:
        return isBuiltIn(write, typeId) ? Form::Int32 : Form::Variant;
    case Id::Int64:
        return isBuiltIn(write, typeId) ? Form::Int64 : Form::Variant;
    case Id::Float:
        return isBuiltIn(write, typeId) ? Form::Float : Form::Variant;
    case Id::Text:
    case Id::Asset:
        return isBuiltIn(write, typeId) ? Form::Text : Form::Variant;
    default:
        return Form::Variant;
    }
}

// Whether a simple cell of that column reaches the conversion as the driver's text variant.
bool isTextColumn(uint32_t columnType)
{
    switch (columnType) {
    case PgBool:
    case PgInt8:
    case PgInt2:
    case PgInt4:
    case PgOid:
    case PgFloat4:
    case PgFloat8:
    case PgNumeric:
        return false;
    default:
        return true;
    }
}

// Whether the form reads a simple cell of that column type in place of the driver's variant.
bool fitsColumn(PsqlColumnDecoder::Form form, uint32_t columnType)
{
    using Form = PsqlColumnDecoder::Form;
    switch (form) {
    case Form::Variant:
        return false;
    case Form::Bool:
        return columnType == PgBool;
    case Form::Int32:
        return columnType == PgInt2 || columnType == PgInt4;
    case Form::Int64:
        return columnType == PgInt2 || columnType == PgInt4 || columnType == PgInt8;
    case Form::Float:
        return columnType == PgFloat4 || columnType == PgFloat8;
    case Form::Text:
        return columnType == PgText || columnType == PgVarchar || columnType == PgBpchar;
    default:
        return isTextColumn(columnType);
    }
}

// A whole number as the database writes it: an optional minus and digits only.
template <typename T>
bool parseInteger(std::string_view text, T& value)
{
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A float the way the database writes one (digits, an optional fraction and exponent), in the
// float's range: such text reads as the same float through a double as through Qt's conversions.
bool parsePlainFloat(std::string_view text, float& value)
{
    size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
    const auto digitsFrom = [&text](size_t at) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end;
    };
    size_t end = digitsFrom(i);
    if (end == i)
        return false;
    if (end < text.size() && text[end] == '.') {
        const size_t fraction = digitsFrom(end + 1);
        if (fraction == end + 1)
            return false;
        end = fraction;
    }
    if (end < text.size() && text[end] == 'e') {
        size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        end = digitsFrom(exponent);
        if (end == exponent)
            return false;
    }
    if (end != text.size())
        return false;
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc() || !std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
        return false;
    value = float(number);
    return number == 0 || value != 0;
}

// A float cell of a real or double column, read as the driver does: through a double.
bool parseFloatCell(std::string_view text, float& value)
{
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    value = float(number);
    return true;
}

// The store's composite conversion on ASCII text; false where it would throw.
template <typename T, int N>
bool appendComposite(std::string_view text, Brisko::BundleWriterCore& writer)
{
    if (text.empty() || (N > 1 && text.size() < 2))
        return false;
    if constexpr (N > 1)
        text = text.substr(1, text.size() - 2);
    std::array<T, N> values;
    for (int i = 0; i < N; ++i) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos && i + 1 < N)
            return false;
        values[size_t(i)] = SqlCompositeDetail::numberFromText<T>(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    writer.writeData(values.data(), uint32_t(sizeof(values)));
    return true;
}

void appendByteString(std::string_view text, Brisko::BundleWriterCore& writer)
{
    writer.write(uint32_t(text.size()));
    writer.writeData(text.data(), uint32_t(text.size()));
}

} // namespace

PsqlColumnDecoder::PsqlColumnDecoder(const Brisko::TypeRegistry& registry, uint32_t typeId, uint32_t columnType)
    : m_columnType(columnType), m_vector(isVectorType(typeId))
{
    const uint32_t valueType = m_vector ? typeId & 0xFFFFFF : typeId;
    m_write = registry.createVariantSerializer(valueType);
    m_numericElements = m_vector && isNumericElement(valueType);
    m_form = formOf(m_write, valueType);
    if (!m_vector && !fitsColumn(m_form, columnType))
        m_form = Form::Variant;
    // The elements of an array that are not numbers arrive in quotes; a bool element is not one.
    if (m_vector && m_form == Form::Bool)
        m_form = Form::Variant;
}

bool PsqlColumnDecoder::appendDirect(std::string_view text, Brisko::BundleWriterCore& writer) const
{
    switch (m_form) {
    case Form::Variant:
        return false;
    case Form::Bool:
        writer.write(uint32_t(!text.empty() && text.front() == 't' ? 1 : 0));
        return true;
    case Form::Int32: {
        int32_t value = 0;
        if (!parseInteger(text, value))
            return false;
        writer.write(value);
        return true;
    }
    case Form::Int64: {
        int64_t value = 0;
        if (!parseInteger(text, value))
            return false;
        writer.write(value);
        return true;
    }
    case Form::Float: {
        float value = 0;
        if (!(m_vector ? parsePlainFloat(text, value) : parseFloatCell(text, value)))
            return false;
        writer.write(value);
        return true;
    }
    case Form::Text:
        appendByteString(text, writer);
        return true;
    case Form::Floats4:
        return appendComposite<float, 4>(text, writer);
    case Form::Floats2:
        return appendComposite<float, 2>(text, writer);
    case Form::Ints2:
        return appendComposite<int32_t, 2>(text, writer);
    case Form::Long1:
        return appendComposite<int64_t, 1>(text, writer);
    case Form::Floats9:
        return appendComposite<float, 9>(text, writer);
    }
    return false;
}

QVariant PsqlColumnDecoder::cellVariant(std::string_view text) const
{
    const auto number = [text](auto zero) {
        decltype(zero) value = zero;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    switch (m_columnType) {
    case PgBool:
        return QVariant(!text.empty() && text.front() == 't');
    case PgInt2:
    case PgInt4:
        return QVariant(number(int(0)));
    case PgOid:
        return QVariant(number(uint(0)));
    case PgInt8:
        return QVariant(number(qlonglong(0)));
    case PgFloat4:
    case PgFloat8:
    case PgNumeric:
        return QVariant(number(double(0)));
    default:
        return QVariant(QString::fromUtf8(text.data(), int(text.size())));
    }
}

void PsqlColumnDecoder::appendValue(std::string_view text, Brisko::BundleWriterCore& writer) const
{
    if (isAscii(text) && appendDirect(text, writer))
        return;
    m_write(writer, cellVariant(text));
}

PsqlColumnDecoder::Elements PsqlColumnDecoder::appendElementsOfVariant(std::string_view text,
                                                                       Brisko::BundleWriterCore& writer) const
{
    const QString cell = QString::fromUtf8(text.data(), int(text.size()));
    if (cell.size() < 2)
        return {};
    const std::optional<QStringList> elements = PsqlArrayText::elements(cell, m_numericElements);
    if (!elements)
        return {Elements::Stopped, 0};
    for (const QString& element : *elements)
        m_write(writer, element);
    return {Elements::Read, uint32_t(elements->size())};
}

PsqlColumnDecoder::Elements PsqlColumnDecoder::appendElements(std::string_view text,
                                                              Brisko::BundleWriterCore& writer) const
{
    if (m_form == Form::Variant || !isAscii(text))
        return appendElementsOfVariant(text, writer);
    if (text.size() < 2)
        return {};
    if (text.front() != '{' || text.back() != '}')
        return {Elements::Stopped, 0};
    const std::string_view inner = text.substr(1, text.size() - 2);
    uint32_t count = 0;
    const auto append = [this, &writer, &count](std::string_view element) {
        if (!appendDirect(element, writer))
            m_write(writer, QString::fromLatin1(element.data(), int(element.size())));
        ++count;
    };
    if (inner.empty())
        return {Elements::Read, 0};
    if (m_numericElements) {
        for (size_t start = 0;;) {
            const size_t comma = inner.find(',', start);
            append(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        return {Elements::Read, count};
    }
    // Double-quoted elements, a backslash taking the next character as it is; the rest is skipped.
    std::string unescaped;
    size_t start = 0;
    bool open = false;
    bool escaped = false;
    for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (!open) {
            open = c == '"';
            start = i + 1;
            escaped = false;
            unescaped.clear();
        } else if (c == '\\' && i + 1 < inner.size()) {
            if (!escaped)
                unescaped.assign(inner.data() + start, i - start);
            escaped = true;
            unescaped += inner[++i];
        } else if (c == '"') {
            append(escaped ? std::string_view(unescaped) : inner.substr(start, i - start));
            open = false;
        } else if (escaped) {
            unescaped += c;
        }
    }
    return {Elements::Read, count};
}

} // namespace Korrin

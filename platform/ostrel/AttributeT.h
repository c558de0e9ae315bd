#pragma once

#include "ferrow/BinaryData.h"
#include "ferrow/Color.h"
#include "ferrow/StringUtils.h"
#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeBaseT.h"
#include "ostrel/AttributeEnum.h"
#include "ostrel/AttributeNumericT.h"
#include "ostrel/NumericConversion.h"
#include "ostrel/SimpleExpression.h"
#include "ostrel/StyleValue.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace Ostrel {

// The concrete typed attribute. The primary template serves the integer types (int, unsigned int, long,
// unsigned long); float, time stamp, colour, text, bool and every enumeration are specialised below.
template <typename T, typename Enable = void>
class AttributeT : public AttributeNumericT<T>
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "no attribute for this value type");

public:
    using Layer = Attribute::Layer;
    using ValueUnit = Attribute::ValueUnit;
    using AttributeNumericT<T>::AttributeNumericT;
    using Attribute::set;

    // Rounded half away from zero to 32 bits (also for the 64-bit types), then converted.
    bool set(float v, Layer layer = Attribute::EXPLICIT, ValueUnit = Attribute::UNIT_NONE) override
    {
        this->setValue(fromInt32(NumericConversion::roundToInt32(v)), layer);
        return true;
    }

    bool set(int v, Layer layer = Attribute::EXPLICIT, ValueUnit = Attribute::UNIT_NONE) override
    {
        this->setValue(fromInt32(v), layer);
        return true;
    }

    // One number or expression component, truncated towards zero.
    bool set(const StyleValue& v, Layer layer = Attribute::EXPLICIT) override
    {
        if (v.size() != 1)
            return false;
        const StyleValue::ValueType kind = v.type(0);
        if (kind != StyleValue::TYPE_NUMBER && kind != StyleValue::TYPE_LENGTH && kind != StyleValue::TYPE_EXPRESSION)
            return false;
        this->setValue(truncated(v.asFloat(0)), layer);
        return true;
    }

    void eventProcess(const QByteArray&, Ferrow::BinaryData& data) override
    {
        bool ok = false;
        if constexpr (sizeof(T) == 4) {
            const int32_t v = data.readInt32(&ok);
            if (ok)
                this->setValue(static_cast<T>(v), Attribute::EXPLICIT);
        } else {
            const int64_t v = data.readInt64(&ok);
            if (ok)
                this->setValue(static_cast<T>(v), Attribute::EXPLICIT);
        }
    }

private:
    // Signed 32-bit to T: sign-extended for 64 bits, bits kept for unsigned int.
    static T fromInt32(int32_t v) { return static_cast<T>(static_cast<int64_t>(v)); }

    static T truncated(float v)
    {
        if constexpr (std::is_same_v<T, int>)
            return NumericConversion::truncateToInt32(v);
        else if constexpr (std::is_same_v<T, unsigned long>)
            return NumericConversion::truncateToUInt64(v);
        else
            return static_cast<T>(NumericConversion::truncateToInt64(v));
    }
};

// The float attribute: numbers, and per-layer expressions (a percentage is an expression of
// percentageBase, the single parameter with which layer expressions are evaluated).
template <>
class AttributeT<float, void> : public AttributeNumericT<float>
{
public:
    using Attribute::set;

    AttributeT(Node* host, QByteArray name, float defaultValue = 0.0f);
    ~AttributeT() override;

    bool set(float v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    bool set(int v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    bool set(const StyleValue& v, Layer layer = EXPLICIT) override;
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override;
    void clearValue(Layer layer) override;
    void setAsDefaults() override;
    // A plain write: deletes the layer's expression (selectors mean the current layer).
    void setValue(const float& v, Layer layer = EXPLICIT) override;

    // The same as set(v, layer, UNIT_PERCENTAGE).
    bool setPercentage(float v, Layer layer = EXPLICIT) { return set(v, layer, UNIT_PERCENTAGE); }

    // 1 until set.
    float percentageBase() const { return m_expressions ? m_expressions->percentageBase : kPercentageBase; }
    // Later expression writes evaluate with the new base; stored values are not re-evaluated.
    void setPercentageBase(float base);
    // The expression kept for the layer (the current layer for a selector), or null.
    const SimpleExpression* expression(Layer layer) const
    {
        return m_expressions ? m_expressions->layers[storageLayer(layer)].get() : nullptr;
    }

private:
    static constexpr float kPercentageBase = 1.0f;

    // What most numbers never use: the per-layer expressions and the base they are evaluated with.
    struct Expressions
    {
        std::array<std::unique_ptr<SimpleExpression>, 4> layers;
        float percentageBase = kPercentageBase;
    };

    Expressions& expressions();
    // Keeps the expression for the layer and stores its evaluation.
    void storeExpression(int layer, const SimpleExpression& expression);
    void dropExpression(int layer)
    {
        if (m_expressions)
            m_expressions->layers[layer].reset();
    }

    // Allocated with the first expression or percentage base.
    std::unique_ptr<Expressions> m_expressions;
};

template <>
class AttributeT<Ferrow::TimeStamp, void> : public AttributeBaseT<Ferrow::TimeStamp>
{
public:
    using AttributeBaseT::AttributeBaseT;
    using Attribute::set;

    // The raw count of 1/2^24 seconds in decimal ("16777216" for one second).
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    QByteArray type() const override { return QByteArrayLiteral("timestamp"); }
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override;
};

template <>
class AttributeT<Ferrow::Color, void> : public AttributeBaseT<Ferrow::Color>
{
public:
    using AttributeBaseT::AttributeBaseT;
    using Attribute::set;

    // "rgba(r, g, b, a)" with r, g, b scaled to 255 and a unscaled, six significant digits.
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    // Parsed by Ferrow::Color::set; refused text changes nothing.
    bool set(const QString& v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    bool set(const Zephrin::Vector4T<float>& v, Layer layer = EXPLICIT, const QList<ValueUnit>& units = {}) override;
    bool set(const StyleValue& v, Layer layer = EXPLICIT) override;
};

// The text attribute.
template <>
class AttributeT<QString, void> : public AttributeBaseT<QString>
{
public:
    using AttributeBaseT::AttributeBaseT;
    // No host and no name, an empty text.
    AttributeT() : AttributeBaseT(nullptr, QByteArray()) {}
    using Attribute::set;

    // Compares the current value with a text.
    bool operator==(const QString& text) const { return value() == text; }
    bool operator!=(const QString& text) const { return !(*this == text); }

    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    bool set(const QString& v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    // Reads one UTF-8 string.
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override;
};

// The boolean attribute; its text is "true" or "false".
template <>
class AttributeT<bool, void> : public AttributeBaseT<bool>
{
public:
    using AttributeBaseT::AttributeBaseT;
    // No host and no name, false.
    AttributeT() : AttributeBaseT(nullptr, QByteArray()) {}
    using Attribute::set;

    int asInt(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    float asFloat(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    // Non-zero is true.
    bool set(int v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    // "true", "on", "yes", "false", "off", "no" (any case) or an integer; anything else is refused.
    bool set(const QString& v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    // Reads one 32-bit integer; non-zero is true.
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override;
};

// An enumeration attribute: values by name (case-insensitive) from its table, integers only when they are
// enumerators or acceptsIntegers is set.
template <typename E>
class AttributeT<E, std::enable_if_t<std::is_enum_v<E>>> : public AttributeBaseT<E>, public AttributeEnum
{
public:
    using Layer = Attribute::Layer;
    using ValueUnit = Attribute::ValueUnit;
    using Attribute::set;

    AttributeT(Node* host, QByteArray name, E defaultValue = E(), const EnumNames* table = &EnumNamesOf<E>::names())
        : AttributeBaseT<E>(host, std::move(name), defaultValue), AttributeEnum(table)
    {
    }

    // An integer text is set as an integer, anything else as a name; false when neither is accepted.
    bool deserialize(const ArchiveElement& element) override
    {
        const QString text = element.get();
        bool isInteger = false;
        const int number = text.toInt(&isInteger, 10);
        if (isInteger)
            return set(number, Attribute::EXPLICIT, Attribute::UNIT_NONE);
        return set(text, Attribute::EXPLICIT, Attribute::UNIT_NONE);
    }

    void eventProcess(const QByteArray&, Ferrow::BinaryData& data) override
    {
        bool ok = false;
        const QByteArray name = data.readString(&ok);
        if (ok)
            setByName(name.toLower(), Attribute::EXPLICIT);
    }

    // The enumerator's integer; ok tells whether integers are accepted.
    int asInt(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        if (ok)
            *ok = acceptsIntegers();
        return static_cast<int>(this->value(layer));
    }

    QString asString(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        if (ok)
            *ok = true;
        return nameOrNumber(static_cast<int32_t>(this->value(layer)));
    }

    bool set(int v, Layer layer = Attribute::EXPLICIT, ValueUnit = Attribute::UNIT_NONE) override
    {
        if (!acceptsIntegers() && !hasValue(v))
            return false;
        this->setValue(static_cast<E>(v), layer);
        return true;
    }

    bool set(const QString& v, Layer layer = Attribute::EXPLICIT, ValueUnit unit = Attribute::UNIT_NONE) override
    {
        if (unit != Attribute::UNIT_NONE)
            return false;
        return setByName(v.toLatin1().toLower(), layer);
    }

    bool set(const StyleValue& v, Layer layer = Attribute::EXPLICIT) override
    {
        if (v.size() != 1 || v.unit(0) != Attribute::UNIT_NONE)
            return false;
        return setByName(v.asKeyword(0).toLower().toLatin1(), layer);
    }

    QByteArray type() const override { return "enum:" + Ferrow::StringUtils::demangle(typeid(E)); }

private:
    bool setByName(const QByteArray& lowerName, Layer layer)
    {
        const EnumNames::Lookup found = lookup(lowerName);
        if (!found.found)
            return false;
        this->setValue(static_cast<E>(found.value), layer);
        return true;
    }
};

} // namespace Ostrel

#pragma once

#include "ferrow/BinaryData.h"
#include "ferrow/StringUtils.h"
#include "ferrow/ValueTexts.h"
#include "ostrel/AttributeBaseT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeValueTraits.h"
#include "ostrel/NumericConversion.h"
#include "ostrel/StyleValue.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>
#include <QString>

#include <cfloat>
#include <cmath>
#include <type_traits>

namespace Ostrel {

// Two-component vectors: float vectors are equal within FLT_EPSILON per component (absolute; NaN never),
// integer vectors exactly; transitions mix per component (integers rounded half away from zero).
template <typename E>
struct AttributeValueTraits<Zephrin::Vector2T<E>>
{
    using V = Zephrin::Vector2T<E>;
    static bool equal(const V& a, const V& b)
    {
        if constexpr (std::is_floating_point_v<E>)
            return std::fabs(a.x - b.x) <= FLT_EPSILON && std::fabs(a.y - b.y) <= FLT_EPSILON;
        else
            return a == b;
    }
    static bool transitionEqual(const V& a, const V& b) { return equal(a, b); }
    static V interpolate(const V& from, const V& to, float y)
    {
        const float x = float(from.x) * (1.0f - y) + float(to.x) * y;
        const float yy = float(from.y) * (1.0f - y) + float(to.y) * y;
        if constexpr (std::is_floating_point_v<E>)
            return V(x, yy);
        else
            return V(NumericConversion::roundToInt32(x), NumericConversion::roundToInt32(yy));
    }
    static QString toArchiveText(const V& value) { return Ferrow::StringUtils::toString(value); }
    static V fromArchiveText(const QString& text) { return Ferrow::StringUtils::fromString<V>(text.toUtf8()); }
};

// A 2-vector in one attribute, with no component attributes ("main-frame-scroll-offset", "cell-index").
// Text "x y"; archives and binary events land on the user layer. Main thread only, like every attribute.
template <typename E>
class AttributeT<Zephrin::Vector2T<E>, void> : public AttributeBaseT<Zephrin::Vector2T<E>>
{
    static_assert(std::is_same_v<E, float> || std::is_same_v<E, int>, "float and int 2-vectors only");

public:
    using V = Zephrin::Vector2T<E>;
    using Layer = Attribute::Layer;
    using ValueUnit = Attribute::ValueUnit;
    using AttributeBaseT<V>::AttributeBaseT;
    using Attribute::set;

    // "vector2:float" or "vector2:int".
    QByteArray type() const override
    {
        return QByteArrayLiteral("vector2:") + Ferrow::StringUtils::demangle(typeid(E));
    }

    QString asString(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        if (ok)
            *ok = true;
        return Ferrow::StringUtils::toString(this->value(layer));
    }

    // An empty id reads a whole vector; the id 0 or 1 (decimal; other text counts as 0) reads that
    // component alone into the current value. Any other id, or a failed read, changes nothing.
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override
    {
        bool ok = false;
        V v = this->value(Attribute::CURRENT_VALUE);
        if (!id.isEmpty()) {
            const int component = id.toInt(nullptr, 10);
            if (component != 0 && component != 1)
                return;
            const E element = readElement(data, ok);
            if (!ok)
                return;
            (component == 0 ? v.x : v.y) = element;
        } else if constexpr (std::is_floating_point_v<E>) {
            data.readVector2Float32(v.x, v.y, &ok);
        } else {
            int32_t x = 0;
            int32_t y = 0;
            data.readVector2Int32(x, y, &ok);
            v = V(x, y);
        }
        if (ok)
            this->setValue(v, Attribute::EXPLICIT);
    }

    // Two uniform components, the first a number; units are not looked at.
    bool set(const StyleValue& v, Layer layer = Attribute::EXPLICIT) override
    {
        if (v.size() != 2 || !v.isUniform() || !v.isNumber(0))
            return false;
        if constexpr (std::is_floating_point_v<E>)
            this->setValue(V(v.asFloat(0), v.asFloat(1)), layer);
        else
            this->setValue(V(v.asInt(0), v.asInt(1)), layer);
        return true;
    }

    // Integer vectors truncate each component towards zero; units are ignored.
    bool set(const Zephrin::Vector2T<float>& v, Layer layer = Attribute::EXPLICIT,
             const QList<ValueUnit>& = {}) override
    {
        if constexpr (std::is_floating_point_v<E>)
            this->setValue(v, layer);
        else
            this->setValue(V(NumericConversion::truncateToInt32(v.x), NumericConversion::truncateToInt32(v.y)), layer);
        return true;
    }

private:
    static E readElement(Ferrow::BinaryData& data, bool& ok)
    {
        if constexpr (std::is_floating_point_v<E>)
            return data.readFloat32(&ok);
        else
            return data.readInt32(&ok);
    }
};

} // namespace Ostrel

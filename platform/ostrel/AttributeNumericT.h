/*
 * Turns a stored number into a float, an int or text for the layer asked for. Each conversion
 * reads the layer through the base class's value() and reports success, even where the result
 * loses digits or high bits.
 */
#pragma once

#include "ferrow/StringUtils.h"
#include "ostrel/AttributeBaseT.h"
#include "ostrel/NumericConversion.h"

#include <cstdint>
#include <type_traits>

namespace Ostrel {

// Conversions out of an arithmetic value (int, unsigned int, long, unsigned long, float).
template <typename T>
class AttributeNumericT : public AttributeBaseT<T>
{
    static_assert(std::is_arithmetic_v<T>, "AttributeNumericT holds numbers");

public:
    using Layer = Attribute::Layer;
    using AttributeBaseT<T>::AttributeBaseT;

    float asFloat(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        setOk(ok);
        return static_cast<float>(this->value(layer));
    }

    // Floats truncate towards zero; 64-bit values give their low 32 bits.
    int asInt(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        setOk(ok);
        const T v = this->value(layer);
        // A plain cast of a float outside the range of int is undefined, so floats go through
        // NumericConversion. Integers pass through unsigned types instead: a 64-bit 4294967297
        // gives 1, and an unsigned 4294967295 gives -1.
        if constexpr (std::is_floating_point_v<T>)
            return NumericConversion::truncateToInt32(v);
        else
            return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }

    QString asString(bool* ok = nullptr, Layer layer = Attribute::CURRENT_VALUE) const override
    {
        setOk(ok);
        return Ferrow::StringUtils::toString(this->value(layer));
    }

private:
    static void setOk(bool* ok)
    {
        if (ok)
            *ok = true;
    }
};

} // namespace Ostrel

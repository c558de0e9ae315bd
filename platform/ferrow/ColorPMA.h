#pragma once

#include "ferrow/Color.h"

namespace Ferrow {

// A premultiplied colour: four floats r, g, b, a, 16 bytes as in memory.
class ColorPMA {
public:
    constexpr ColorPMA() = default; // transparent
    constexpr ColorPMA(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}

    // Premultiplies red, green and blue by alpha.
    static constexpr ColorPMA fromStraight(const Color& c) { return ColorPMA(c.r * c.a, c.g * c.a, c.b * c.a, c.a); }
    // Divides by alpha when |alpha| exceeds the float epsilon; otherwise the channels unchanged.
    Color toStraight() const;

    constexpr bool operator==(const ColorPMA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

static_assert(sizeof(ColorPMA) == 16);

} // namespace Ferrow

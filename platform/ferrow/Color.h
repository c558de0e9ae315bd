#pragma once

#include <QByteArray>
#include <QString>

namespace Ferrow {

// A straight (not premultiplied) colour: four floats r, g, b, a, nominally 0 to 1.
class Color {
public:
    constexpr Color() = default; // opaque black
    constexpr Color(float r, float g, float b, float a = 1.0f) : r(r), g(g), b(b), a(a) {}
    // Parsed from text; opaque black when the text is no colour.
    explicit Color(const QString& text);

    // Reads "#rgb", "#rrggbb", "#rrggbbaa" (alpha last) in either case, or a named colour
    // ("black", SVG names). On failure returns false and leaves the colour unchanged.
    bool set(const QByteArray& text);
    bool set(const QString& text) { return set(text.toUtf8()); }

    // "#rrggbbaa", lower case, each channel × 255 rounded and clamped.
    QString toHex() const;

    // Exact component comparison: a NaN component never compares equal.
    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

} // namespace Ferrow

#include "accounts/RandomColor.h"

#include "accounts/Hsluv.h"
#include "ferrow/Blake3.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace Korrin {

namespace {

// One draw in [0, 1) in single precision from one 64-bit output.
float unitDraw(std::mt19937_64& generator)
{
    const float value = static_cast<float>(generator()) * 0x1p-64f;
    return value >= 1.0f ? 0.99999994f : value;
}

uint64_t seedOf(const QByteArray& key)
{
    const QByteArray digest = Ferrow::Blake3::hashData(key);
    uint64_t seed = 0;
    for (int i = 7; i >= 0; --i)
        seed = (seed << 8) | static_cast<uint8_t>(digest[i]);
    return seed;
}

} // namespace

Ferrow::Color randomColor(const QByteArray& key, Zephrin::RangeT<float> saturation, Zephrin::RangeT<float> lightness,
                          float hueOffset)
{
    std::mt19937_64 generator(seedOf(key));
    const float u1 = unitDraw(generator);
    const float u2 = unitDraw(generator);
    const float u3 = unitDraw(generator);
    const float turned = u1 + hueOffset / 360.0f;
    const float hue = 360.0f * (turned - std::floor(turned));
    const float s = saturation.first + (saturation.second - saturation.first) * u2;
    const float l = lightness.first + (lightness.second - lightness.first) * u3;
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    hsluv2rgb(double(hue), double(s), double(l), &r, &g, &b);
    return Ferrow::Color(float(r), float(g), float(b), 1.0f);
}

Ferrow::Color randomAvatarColor(const QString& text)
{
    if (text.isEmpty())
        return Ferrow::Color(QStringLiteral("#999999"));
    return randomColor(text.toUtf8(), {100.0f, 100.0f}, {50.0f, 50.0f}, 249.0f);
}

Ferrow::Color highlightColor(const Ferrow::Color& color, double amount)
{
    double h = 0.0;
    double s = 0.0;
    double l = 0.0;
    rgb2hsluv(double(color.r), double(color.g), double(color.b), &h, &s, &l);
    l = l > 100.0 - amount ? l - amount : l + amount;
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    hsluv2rgb(h, s, l, &r, &g, &b);
    return Ferrow::Color(float(r), float(g), float(b), color.a);
}

} // namespace Korrin

/*
 * Converts between colour text and float channels. Text starting with '#' goes through parseHex
 * alone, and other text is looked up as a QColor name. Both ways replace the whole colour only
 * once parsing has succeeded, and toHex goes back through toByte.
 */
#include "ferrow/Color.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace Ferrow {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#rgb", "#rrggbb" or "#rrggbbaa" (alpha last) into channel values 0-255.
bool parseHex(const QByteArray& hex, int channels[4])
{
    const int n = hex.size() - 1;
    if (n != 3 && n != 6 && n != 8)
        return false;
    // The three- and six-digit forms carry no alpha, so the colour is opaque unless the loop
    // overwrites this.
    channels[3] = 255;
    const int width = n == 3 ? 1 : 2;
    for (int i = 0; i < n / width; ++i) {
        int value = 0;
        for (int j = 0; j < width; ++j) {
            const int digit = hexDigit(hex[1 + i * width + j]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        // A single digit counts as if written twice: 8 becomes 8 * 17 = 136, the same as 88 in
        // hex.
        channels[i] = width == 1 ? value * 17 : value;
    }
    return true;
}

int toByte(float channel)
{
    // NaN has no defined rounding and would pass through the clamp unpredictably, so it is settled
    // first.
    if (std::isnan(channel))
        return 0;
    // For example 0.5 gives 127.5, which rounds to 128 (hex 80), and 1.2 gives 306, which is
    // clamped to 255.
    return int(std::clamp(std::lround(channel * 255.0f), 0L, 255L));
}

} // namespace

Color::Color(const QString& text)
{
    set(text);
}

bool Color::set(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('#')) {
        int c[4];
        if (!parseHex(trimmed, c))
            return false;
        *this = Color(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
        return true;
    }
    const QString name = QString::fromUtf8(trimmed);
    if (name.isEmpty() || !QColor::isValidColor(name))
        return false;
    const QColor color(name);
    *this = Color(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
    return true;
}

QString Color::toHex() const
{
    return QString::asprintf("#%02x%02x%02x%02x", toByte(r), toByte(g), toByte(b), toByte(a));
}

} // namespace Ferrow

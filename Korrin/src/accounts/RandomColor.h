#pragma once

#include "ferrow/Color.h"
#include "zephrin/RangeT.h"

#include <QByteArray>
#include <QString>

namespace Korrin {

// A colour drawn deterministically from the key: the hue (rotated by hueOffset degrees), saturation
// and lightness in HSLuv come from a generator seeded with the key's BLAKE3 digest.
Ferrow::Color randomColor(const QByteArray& key, Zephrin::RangeT<float> saturation, Zephrin::RangeT<float> lightness,
                          float hueOffset);
// A user's avatar colour from a text (the e-mail address): saturation 100, lightness 50; grey for "".
Ferrow::Color randomAvatarColor(const QString& text);
// The colour lighter (or, near white, darker) by amount in HSLuv lightness, with its hue and alpha.
Ferrow::Color highlightColor(const Ferrow::Color& color, double amount);

} // namespace Korrin

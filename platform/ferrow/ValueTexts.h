#pragma once

#include "ferrow/ColorPMA.h"
#include "ferrow/StringUtils.h"
#include "glenmar/BezierNode.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>
#include <QString>

namespace Ferrow::StringUtils {

// Text forms of the composite value types: the components as a default std::ostream writes them
// (integers in decimal, floats as doubles with six significant digits), separated by single spaces.
QString toString(const Zephrin::Vector2T<float>& value);
QString toString(const Zephrin::Vector2T<int>& value);
// The four stored (premultiplied) components red, green, blue, alpha.
QString toString(const ColorPMA& value);
// The nine components: incoming handle, point, outgoing handle, each x, y, z.
QString toString(const Glenmar::BezierNode& value);

// Readers of those texts, up to the first NUL; they never fail. Vectors: x then y, skipping white space;
// an unreadable component and every later one read as 0. Colours start from opaque black 0, 0, 0, 1: a
// missing component and the later ones keep their start values, one that is not a number reads as 0 and
// the later ones keep theirs. Bezier nodes: nine numbers; a missing or unreadable one and the later ones
// read as 0.
template <>
Zephrin::Vector2T<float> fromString<Zephrin::Vector2T<float>>(const QByteArray& text);
template <>
Zephrin::Vector2T<int> fromString<Zephrin::Vector2T<int>>(const QByteArray& text);
template <>
ColorPMA fromString<ColorPMA>(const QByteArray& text);
template <>
Glenmar::BezierNode fromString<Glenmar::BezierNode>(const QByteArray& text);

// The same readers over a range of bytes without copying; they stop at the end or at a NUL.
ColorPMA colorPMAFromText(const char* begin, const char* end);
Glenmar::BezierNode bezierNodeFromText(const char* begin, const char* end);

} // namespace Ferrow::StringUtils

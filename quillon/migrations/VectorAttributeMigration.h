#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace Quillon {

// The vector attribute object in the packed form: "values" becomes the Base64 text of every
// element's bytes one after another, "size" the number of elements. Other members stay.
QJsonObject migrateArray(QJsonObject attribute);

// A stroke's packed "points" object of 2D points as Bézier nodes whose z is half the stroke's
// "line-width" (1 without one), with smoothed handles; "size" 0 and no bytes when the point count
// is not one more than a multiple of three. Too few bytes throw std::out_of_range.
QJsonObject migrateAnnotation(const QJsonArray& attributes, QJsonObject points);

} // namespace Quillon

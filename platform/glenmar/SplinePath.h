#pragma once

#include "glenmar/BezierNode.h"
#include "zephrin/Vector2T.h"

#include <QList>

#include <optional>
#include <vector>

namespace Glenmar {

// Bezier nodes from a flat point path in the layout of a spline path: an anchor, then for every further
// segment an outgoing handle, an incoming handle and the next anchor. Every z is half the width. With
// smooth set, the handles of each inner node are put on one line through its anchor, parallel to the
// chord between the neighbouring anchors, keeping their distances. A path whose length is not 3k + 1
// gives no value.
template <typename Points>
std::optional<std::vector<BezierNode>> convertSplineManagerPath2D(const Points& points, float width, bool smooth);

extern template std::optional<std::vector<BezierNode>>
convertSplineManagerPath2D<QList<Zephrin::Vector2T<float>>>(const QList<Zephrin::Vector2T<float>>&, float, bool);

} // namespace Glenmar

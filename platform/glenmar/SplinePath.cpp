#include "glenmar/SplinePath.h"

#include <cmath>

namespace Glenmar {

namespace {

using Point = Zephrin::Vector2T<float>;

Zephrin::Vector3T<float> at(const Point& p, float z)
{
    return Zephrin::Vector3T<float>(p.x, p.y, z);
}

float length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

// Realigns the handles of an inner node along the chord from the previous to the next anchor, when the
// path bends at the anchor by more than about 2.56 degrees.
void smoothNode(BezierNode& node, const Point& previousAnchor, const Point& nextAnchor)
{
    const float ax = node.point.x - node.in.x;
    const float ay = node.point.y - node.in.y;
    const float bx = node.out.x - node.point.x;
    const float by = node.out.y - node.point.y;
    const float lengthA = length(ax, ay);
    const float lengthB = length(bx, by);
    const float cosine = (ax / lengthA) * (bx / lengthB) + (ay / lengthA) * (by / lengthB);
    // A handle on its anchor gives a zero length and a cosine that is not a number: left as filled.
    if (!(cosine < 0.999f))
        return;
    float ux = nextAnchor.x - previousAnchor.x;
    float uy = nextAnchor.y - previousAnchor.y;
    const float lengthU = length(ux, uy);
    if (lengthU != 0.0f) {
        ux /= lengthU;
        uy /= lengthU;
    }
    node.in.x = node.point.x - lengthA * ux;
    node.in.y = node.point.y - lengthA * uy;
    node.out.x = node.point.x + lengthB * ux;
    node.out.y = node.point.y + lengthB * uy;
}

} // namespace

template <typename Points>
std::optional<std::vector<BezierNode>> convertSplineManagerPath2D(const Points& points, float width, bool smooth)
{
    const int n = int(points.size());
    if (n % 3 != 1)
        return std::nullopt;
    const float h = width * 0.5f;
    std::vector<BezierNode> nodes;
    if (n == 1) {
        nodes.emplace_back(at(points[0], h), at(points[0], h), at(points[0], h));
        return nodes;
    }
    const int k = (n - 1) / 3;
    nodes.reserve(size_t(k) + 1);
    nodes.emplace_back(at(points[0], h), at(points[0], h), at(points[1], h));
    for (int j = 1; j <= k - 1; ++j) {
        nodes.emplace_back(at(points[3 * j - 1], h), at(points[3 * j], h), at(points[3 * j + 1], h));
        if (smooth)
            smoothNode(nodes.back(), points[3 * j - 3], points[3 * j + 3]);
    }
    nodes.emplace_back(at(points[n - 2], h), at(points[n - 1], h), at(points[n - 1], h));
    return nodes;
}

template std::optional<std::vector<BezierNode>>
convertSplineManagerPath2D<QList<Zephrin::Vector2T<float>>>(const QList<Zephrin::Vector2T<float>>&, float, bool);

} // namespace Glenmar

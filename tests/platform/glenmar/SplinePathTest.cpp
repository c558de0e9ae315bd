// Bezier nodes from spline point paths, checked against nodes worked out by hand.
#include "glenmar/SplinePath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Glenmar::BezierNode;
using Glenmar::convertSplineManagerPath2D;
using P = Zephrin::Vector2T<float>;
using V3 = Zephrin::Vector3T<float>;

// Puts the incoming handle, the anchor and the outgoing handle at one common z. The tests expect z
// to be half of the conversion's second argument, for instance 1 for 2.0f.
BezierNode node(P in, P point, P out, float z)
{
    return BezierNode(V3(in.x, in.y, z), V3(point.x, point.y, z), V3(out.x, out.y, z));
}

TEST(SplinePath, MalformedLengthsGiveNoValue)
{
    // A path is one anchor plus three points for each further segment, so 1, 4 and 7 are valid
    // lengths. These are all the other counts up to 9.
    for (int n : {0, 2, 3, 5, 6, 8, 9}) {
        SCOPED_TRACE(n);
        QList<P> points;
        for (int i = 0; i < n; ++i)
            points.append(P(float(i), 0));
        EXPECT_FALSE(convertSplineManagerPath2D(points, 2.0f, true).has_value());
    }
}

TEST(SplinePath, SinglePointAndSingleSegment)
{
    const auto one = convertSplineManagerPath2D(QList<P>{P(3, 4)}, 4.0f, true);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    // With no neighbours, both handles lie on the point itself.
    EXPECT_EQ((*one)[0], node(P(3, 4), P(3, 4), P(3, 4), 2));

    const QList<P> four{P(0, 0), P(1, 1), P(2, 1), P(3, 0)};
    // Two anchors have no inner node, so smoothing must make no difference.
    for (bool smooth : {false, true}) {
        const auto nodes = convertSplineManagerPath2D(four, 2.0f, smooth);
        ASSERT_TRUE(nodes);
        ASSERT_EQ(nodes->size(), 2u);
        // The first node has no incoming handle and the last no outgoing one; the anchor takes the
        // place of the absent handle.
        EXPECT_EQ((*nodes)[0], node(P(0, 0), P(0, 0), P(1, 1), 1));
        EXPECT_EQ((*nodes)[1], node(P(2, 1), P(3, 0), P(3, 0), 1));
    }
}

TEST(SplinePath, StraightLineStaysAsFilled)
{
    QList<P> line;
    for (int i = 0; i < 7; ++i)
        line.append(P(float(i), 0));
    const auto nodes = convertSplineManagerPath2D(line, 1.0f, true);
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 3u);
    // The handles already lie along the chord, one unit from the anchor on each side, so aligning
    // them changes nothing.
    EXPECT_EQ((*nodes)[1], node(P(2, 0), P(3, 0), P(4, 0), 0.5f));
}

TEST(SplinePath, BentInnerNodeIsAlignedWithTheChord)
{
    // Anchors (0,0), (4,0), (8,4); at (4,0) the handles come in from (3,-1) and leave towards (4,2).
    const QList<P> path{P(0, 0), P(1, 0), P(3, -1), P(4, 0), P(4, 2), P(7, 4), P(8, 4)};
    const auto raw = convertSplineManagerPath2D(path, 0.0f, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)[1], node(P(3, -1), P(4, 0), P(4, 2), 0));

    const auto smooth = convertSplineManagerPath2D(path, 0.0f, true);
    ASSERT_TRUE(smooth);
    // Chord (8,4) - (0,0) has the direction (2,1)/sqrt(5); |a| = sqrt(2), |b| = 2.
    const float s5 = std::sqrt(5.0f);
    const float la = std::sqrt(2.0f);
    const BezierNode& middle = (*smooth)[1];
    // Each handle keeps its distance from the anchor and only turns onto the chord's direction.
    // The incoming one goes from (3,-1) to about (2.74,-0.63), the outgoing one from (4,2) to
    // about (5.79,0.89).
    EXPECT_FLOAT_EQ(middle.in.x, 4 - la * 2 / s5);
    EXPECT_FLOAT_EQ(middle.in.y, 0 - la * 1 / s5);
    EXPECT_FLOAT_EQ(middle.out.x, 4 + 2 * 2 / s5);
    EXPECT_FLOAT_EQ(middle.out.y, 0 + 2 * 1 / s5);
    EXPECT_EQ(middle.point, V3(4, 0, 0));
    EXPECT_EQ((*smooth)[0], (*raw)[0]); // the ends are never adjusted
    EXPECT_EQ((*smooth)[2], (*raw)[2]);
}

TEST(SplinePath, CoincidingNeighbourAnchorsPutTheHandlesOnTheAnchor)
{
    // The anchors are (0,0), (3,1) and (0,0) again, so the chord around the middle one has no
    // length and gives no direction to align with.
    const QList<P> path{P(0, 0), P(1, 1), P(2, 0), P(3, 1), P(2, 3), P(1, 1), P(0, 0)};
    const auto nodes = convertSplineManagerPath2D(path, 2.0f, true);
    ASSERT_TRUE(nodes);
    EXPECT_EQ((*nodes)[1], node(P(3, 1), P(3, 1), P(3, 1), 1));
}

TEST(SplinePath, HandleOnItsAnchorLeavesTheNodeAsFilled)
{
    // The incoming handle equals its anchor (4,0) and has zero length. The outgoing one then stays
    // at (5,3), although aligning it with the chord from (0,0) to (8,4) would move it to about
    // (6.83,1.41).
    const QList<P> path{P(0, 0), P(1, 1), P(4, 0), P(4, 0), P(5, 3), P(7, 4), P(8, 4)};
    const auto nodes = convertSplineManagerPath2D(path, 2.0f, true);
    ASSERT_TRUE(nodes);
    EXPECT_EQ((*nodes)[1], node(P(4, 0), P(4, 0), P(5, 3), 1));
}

} // namespace

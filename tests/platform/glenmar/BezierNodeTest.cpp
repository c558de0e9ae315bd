/*
 * Checks that a Bezier node is nine packed floats and that its equality allows a small inclusive
 * tolerance on each of them. The layout matters to the other node test as well, because its helper
 * writes components by index straight into the node's memory. A last test compares the small
 * vector and size types.
 */
#include "glenmar/BezierNode.h"
#include "zephrin/SizeT.h"
#include "zephrin/Vector2T.h"
#include "zephrin/Vector4T.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Glenmar::BezierNode;
using Zephrin::Vector3T;

constexpr float kStep = 1.0f / 8388608.0f; // 2^-23

// Builds a node from fixed values with one component (0 to 8) replaced, so two such nodes can
// differ only there.
BezierNode nodeWith(int component, float value)
{
    float values[9] = {0.5f, 1.0f, -2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    values[component] = value;
    BezierNode node;
    std::memcpy(&node, values, sizeof(values));
    return node;
}

TEST(BezierNodeTest, LayoutIsNineFloatsInOrder)
{
    BezierNode node(Vector3T<float>(1, 2, 3), Vector3T<float>(4, 5, 6), Vector3T<float>(7, 8, 9));
    float values[9];
    std::memcpy(values, &node, sizeof(values));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(values[i], static_cast<float>(i + 1));
}

TEST(BezierNodeTest, EqualityToleranceIsInclusiveOnEveryComponent)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Floats near 0.5 are 2^-24 apart, so 0.5f + kStep is exact and differs by precisely the
    // tolerance. Equal infinities need care because inf - inf is NaN, which fails any comparison
    // with a tolerance.
    const struct
    {
        float base;
        float other;
        bool equal;
    } cases[] = {
        {0.0f, kStep, true},            // exactly the tolerance
        {0.0f, -kStep, true},
        {0.0f, kStep * 1.5f, false},    // just beyond it
        {0.5f, 0.5f + kStep, true},
        {3.0f, 3.0f, true},
        {nan, nan, false},              // NaN is never equal, not even to itself
        {0.0f, nan, false},
        {inf, inf, true},
        {inf, -inf, false},
    };
    for (int component = 0; component < 9; ++component) {
        for (const auto& c : cases) {
            const BezierNode a = nodeWith(component, c.base);
            const BezierNode b = nodeWith(component, c.other);
            EXPECT_EQ(a == b, c.equal) << "component " << component << ": " << c.base << " vs " << c.other;
            // Inequality has to be the exact opposite of equality, for NaN too.
            EXPECT_EQ(a != b, !c.equal);
        }
    }
}

TEST(VectorTypesTest, CompareComponentWise)
{
    EXPECT_EQ(Zephrin::Vector2T<float>(1, 2), Zephrin::Vector2T<float>(1, 2));
    // The same numbers in another order must not compare equal.
    EXPECT_NE(Zephrin::Vector2T<int>(1, 2), Zephrin::Vector2T<int>(2, 1));
    EXPECT_NE(Zephrin::Vector4T<float>(1, 2, 3, 4), Zephrin::Vector4T<float>(1, 2, 3, 5));
    EXPECT_EQ(Zephrin::SizeT<int>(), Zephrin::SizeT<int>(0, 0));
    EXPECT_NE(Zephrin::SizeT<float>(1, 2), Zephrin::SizeT<float>(2, 1));
}

} // namespace

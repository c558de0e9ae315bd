#pragma once

#include "zephrin/Vector3T.h"

#include <cmath>
#include <type_traits>

namespace Glenmar {

// One node of a Bezier path: the incoming handle, the point itself and the outgoing handle.
// Laid out as nine consecutive floats (36 bytes) so that arrays of nodes can be copied as bytes.
struct BezierNode
{
    Zephrin::Vector3T<float> in;
    Zephrin::Vector3T<float> point;
    Zephrin::Vector3T<float> out;

    constexpr BezierNode() = default;
    constexpr BezierNode(const Zephrin::Vector3T<float>& inHandle, const Zephrin::Vector3T<float>& position,
                         const Zephrin::Vector3T<float>& outHandle)
        : in(inHandle), point(position), out(outHandle)
    {
    }

    // Largest difference per component that still counts as equal (one step of float precision at 1.0).
    static constexpr float tolerance() { return 1.0f / 8388608.0f; }

    // Equal when every component lies within tolerance() of the other's, inclusive; a NaN is never equal.
    friend bool operator==(const BezierNode& a, const BezierNode& b)
    {
        return close(a.in, b.in) && close(a.point, b.point) && close(a.out, b.out);
    }
    friend bool operator!=(const BezierNode& a, const BezierNode& b) { return !(a == b); }

private:
    static bool close(float a, float b) { return a == b || std::fabs(a - b) <= tolerance(); }
    static bool close(const Zephrin::Vector3T<float>& a, const Zephrin::Vector3T<float>& b)
    {
        return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
    }
};

static_assert(sizeof(BezierNode) == 9 * sizeof(float), "BezierNode must be nine packed floats");
static_assert(std::is_trivially_copyable_v<BezierNode>, "BezierNode is copied as bytes");

} // namespace Glenmar

/*
 * Holds three components of one type; the default constructor zeroes them for arithmetic types,
 * and equality is exact, so a float vector containing NaN is not equal to itself.
 */
#pragma once

namespace Zephrin {

// A three-component vector value; plain data, compared component-wise.
template <typename T>
struct Vector3T
{
    T x{};
    T y{};
    T z{};

    constexpr Vector3T() = default;
    constexpr Vector3T(T xValue, T yValue, T zValue) : x(xValue), y(yValue), z(zValue) {}

    friend constexpr bool operator==(const Vector3T& a, const Vector3T& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
    friend constexpr bool operator!=(const Vector3T& a, const Vector3T& b) { return !(a == b); }
};

} // namespace Zephrin

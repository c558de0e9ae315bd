#pragma once

namespace Zephrin {

// A four-component vector value (for example a colour as r, g, b, a); plain data, compared component-wise.
template <typename T>
struct Vector4T
{
    T x{};
    T y{};
    T z{};
    T w{};

    constexpr Vector4T() = default;
    constexpr Vector4T(T xValue, T yValue, T zValue, T wValue) : x(xValue), y(yValue), z(zValue), w(wValue) {}

    friend constexpr bool operator==(const Vector4T& a, const Vector4T& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
    friend constexpr bool operator!=(const Vector4T& a, const Vector4T& b) { return !(a == b); }
};

} // namespace Zephrin

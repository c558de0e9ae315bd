#pragma once

namespace Zephrin {

// A two-component vector value (positions, offsets); plain data, compared component-wise.
template <typename T>
struct Vector2T
{
    T x{};
    T y{};

    constexpr Vector2T() = default;
    constexpr Vector2T(T xValue, T yValue) : x(xValue), y(yValue) {}

    friend constexpr bool operator==(const Vector2T& a, const Vector2T& b) { return a.x == b.x && a.y == b.y; }
    friend constexpr bool operator!=(const Vector2T& a, const Vector2T& b) { return !(a == b); }
};

} // namespace Zephrin

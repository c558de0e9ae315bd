#pragma once

namespace Zephrin {

// A first and a second bound; plain data, compared component-wise.
template <typename T>
struct RangeT
{
    T first{};
    T second{};

    constexpr RangeT() = default;
    constexpr RangeT(T firstValue, T secondValue) : first(firstValue), second(secondValue) {}

    friend constexpr bool operator==(const RangeT& a, const RangeT& b)
    {
        return a.first == b.first && a.second == b.second;
    }
    friend constexpr bool operator!=(const RangeT& a, const RangeT& b) { return !(a == b); }
};

} // namespace Zephrin

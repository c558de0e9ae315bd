#pragma once

namespace Zephrin {

// A width and height pair; plain data, compared component-wise.
template <typename T>
struct SizeT
{
    T width{};
    T height{};

    constexpr SizeT() = default;
    constexpr SizeT(T widthValue, T heightValue) : width(widthValue), height(heightValue) {}

    friend constexpr bool operator==(const SizeT& a, const SizeT& b)
    {
        return a.width == b.width && a.height == b.height;
    }
    friend constexpr bool operator!=(const SizeT& a, const SizeT& b) { return !(a == b); }
};

} // namespace Zephrin

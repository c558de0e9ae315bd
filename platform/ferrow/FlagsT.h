#pragma once

#include <type_traits>

namespace Ferrow {

// A set of bits over the enumeration E (whose enumerators are bit values), stored in S.
template <typename E, typename S = unsigned int>
class FlagsT {
public:
    using Storage = S;

    constexpr FlagsT() = default;
    constexpr FlagsT(E flag) : m_value(static_cast<S>(flag)) {}
    constexpr explicit FlagsT(S value) : m_value(value) {}

    constexpr S value() const { return m_value; }
    constexpr void setValue(S value) { m_value = value; }
    constexpr void clear() { m_value = 0; }
    constexpr bool isEmpty() const { return m_value == 0; }

    // True when every bit of flag is set (a zero flag tests true only on an empty set).
    constexpr bool testFlag(E flag) const
    {
        const S bits = static_cast<S>(flag);
        return bits == 0 ? m_value == 0 : (m_value & bits) == bits;
    }
    constexpr bool testAny(FlagsT other) const { return (m_value & other.m_value) != 0; }
    constexpr FlagsT& setFlag(E flag, bool on = true)
    {
        m_value = on ? (m_value | static_cast<S>(flag)) : (m_value & ~static_cast<S>(flag));
        return *this;
    }
    constexpr FlagsT& clearFlag(E flag) { return setFlag(flag, false); }

    constexpr FlagsT operator|(FlagsT o) const { return FlagsT(S(m_value | o.m_value)); }
    constexpr FlagsT operator&(FlagsT o) const { return FlagsT(S(m_value & o.m_value)); }
    constexpr FlagsT operator^(FlagsT o) const { return FlagsT(S(m_value ^ o.m_value)); }
    constexpr FlagsT operator~() const { return FlagsT(S(~m_value)); }
    constexpr FlagsT& operator|=(FlagsT o) { m_value |= o.m_value; return *this; }
    constexpr FlagsT& operator&=(FlagsT o) { m_value &= o.m_value; return *this; }
    constexpr FlagsT& operator^=(FlagsT o) { m_value ^= o.m_value; return *this; }
    constexpr bool operator==(const FlagsT&) const = default;

private:
    S m_value = 0;
};

} // namespace Ferrow

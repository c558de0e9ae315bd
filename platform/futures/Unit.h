#pragma once

namespace Futures {

// The value of a future that carries no value, so that Future<void> can be spelled Future<Unit>.
struct Unit {
    constexpr bool operator==(const Unit&) const noexcept = default;
};

// A type tag, used to name the exception type a handler accepts: thenError(tag<E>, handler).
template <class T>
struct tag_t {
    explicit constexpr tag_t() = default;
};

template <class T>
inline constexpr tag_t<T> tag{};

} // namespace Futures

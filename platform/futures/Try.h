#pragma once

#include "futures/BrokenPromise.h"
#include "futures/ExceptionWrapper.h"
#include "futures/Unit.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace Futures {

// The outcome of a computation: empty, a value, or an exception.
template <class T>
class Try {
    static_assert(!std::is_reference_v<T>, "Try holds values, not references");

public:
    using element_type = T;

    Try() noexcept = default;
    Try(const T& value) : state_(std::in_place_index<1>, value) {}
    Try(T&& value) : state_(std::in_place_index<1>, std::move(value)) {}
    Try(exception_wrapper exception) : state_(std::in_place_index<2>, std::move(exception)) {}

    template <class... A>
    explicit Try(std::in_place_t, A&&... args) : state_(std::in_place_index<1>, std::forward<A>(args)...)
    {
    }

    bool hasValue() const noexcept { return state_.index() == 1; }
    bool hasException() const noexcept { return state_.index() == 2; }

    // The value; rethrows the exception, or throws UsingUninitializedTry when empty.
    T& value() &
    {
        check();
        return std::get<1>(state_);
    }
    const T& value() const&
    {
        check();
        return std::get<1>(state_);
    }
    T&& value() &&
    {
        check();
        return std::get<1>(std::move(state_));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The exception; throws UsingUninitializedTry when there is none.
    exception_wrapper& exception() &
    {
        checkException();
        return std::get<2>(state_);
    }
    const exception_wrapper& exception() const&
    {
        checkException();
        return std::get<2>(state_);
    }
    exception_wrapper&& exception() &&
    {
        checkException();
        return std::get<2>(std::move(state_));
    }

    // Rethrows the exception if there is one.
    void throwIfFailed() const
    {
        if (hasException())
            std::get<2>(state_).throw_exception();
    }

private:
    void check() const
    {
        throwIfFailed();
        if (!hasValue())
            throw UsingUninitializedTry();
    }
    void checkException() const
    {
        if (!hasException())
            throw UsingUninitializedTry();
    }

    std::variant<std::monostate, T, exception_wrapper> state_;
};

// Try<void> is Try<Unit> under another name; each converts to the other.
template <>
class Try<void> : public Try<Unit> {
public:
    using Try<Unit>::Try;
    Try() noexcept = default;
    Try(Try<Unit> other) noexcept : Try<Unit>(std::move(other)) {}
};

template <class T>
inline constexpr bool isTry = false;
template <class T>
inline constexpr bool isTry<Try<T>> = true;

// Calls f() and keeps its result or its exception; a void result becomes Unit.
template <class F>
auto makeTryWith(F&& f) noexcept
{
    using R = std::invoke_result_t<F>;
    using V = std::conditional_t<std::is_void_v<R>, Unit, R>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)();
            return Try<V>(Unit{});
        } else {
            return Try<V>(std::forward<F>(f)());
        }
    } catch (...) {
        return Try<V>(exception_wrapper::fromCurrentException());
    }
}

} // namespace Futures

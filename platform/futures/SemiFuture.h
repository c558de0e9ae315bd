/*
 * Wraps one inner Future, which holds all the state, and forwards to it. The converting
 * constructor clears the executor with via(nullptr); deferred steps and factories build their
 * results through it, so none of them carries an executor over. Deferred steps and via() need an
 * rvalue, so a chain uses up each stage, and via() ends it with a plain Future.
 */
#pragma once

#include "futures/Future.h"

namespace Futures {

// A future without executor whose deferred steps run inline, on the completing thread or at once
// when already complete. via() turns it into a Future bound to an executor.
template <class T>
class SemiFuture {
public:
    using value_type = T;

    // An invalid Future converts to this same state, without via() being called on it.
    SemiFuture() noexcept = default;
    // Takes over the future's state; its executor is dropped.
    SemiFuture(Future<T>&& future) : inner_(future.valid() ? std::move(future).via(nullptr) : Future<T>()) {}

    bool valid() const noexcept { return inner_.valid(); }
    bool isReady() const { return inner_.isReady(); }
    bool hasValue() const { return inner_.hasValue(); }
    bool hasException() const { return inner_.hasException(); }
    T& value() & { return inner_.value(); }
    const T& value() const& { return inner_.value(); }
    T value() && { return std::move(inner_).value(); }
    Try<T>& result() & { return inner_.result(); }
    const Try<T>& result() const& { return inner_.result(); }
    Try<T> result() && { return std::move(inner_).result(); }

    SemiFuture& wait() &
    {
        inner_.wait();
        return *this;
    }
    // *this is an lvalue here, so the call picks the & overload and does not recurse. The returned
    // reference is to this object: use a temporary's within the same expression.
    SemiFuture&& wait() && { return std::move(wait()); }
    template <class Rep, class Period>
    SemiFuture& wait(std::chrono::duration<Rep, Period> timeout) &
    {
        // The outcome is not passed on; callers tell completion from timeout with isReady().
        inner_.wait(timeout);
        return *this;
    }
    template <class Rep, class Period>
    SemiFuture&& wait(std::chrono::duration<Rep, Period> timeout) &&
    {
        return std::move(wait(timeout));
    }

    T get() { return inner_.get(); }
    T get(std::chrono::milliseconds timeout) { return inner_.get(timeout); }

    Future<T> via(Executor* executor) && { return std::move(inner_).via(executor); }
    template <class ExecutorT>
    Future<T> via(Executor::KeepAlive<ExecutorT> executor) &&
    {
        return std::move(inner_).via(std::move(executor));
    }

    // The handler may change the value type: semi() deduces U from the Future that thenValue
    // returns.
    template <class F>
    auto deferValue(F&& f) &&
    {
        return semi(std::move(inner_).thenValue(std::forward<F>(f)));
    }
    template <class E, class F>
    SemiFuture deferError(tag_t<E> type, F&& f) &&
    {
        return SemiFuture(std::move(inner_).thenError(type, std::forward<F>(f)));
    }
    template <class F>
    SemiFuture deferError(F&& f) &&
    {
        return SemiFuture(std::move(inner_).thenError(std::forward<F>(f)));
    }

private:
    friend struct detail::FutureAccess;

    template <class U>
    static SemiFuture<U> semi(Future<U>&& future)
    {
        return SemiFuture<U>(std::move(future));
    }

    Future<T> inner_;
};

template <class T>
SemiFuture<T> makeSemiFuture(Try<T> result)
{
    return makeFuture<T>(std::move(result));
}

template <class T>
SemiFuture<T> makeSemiFuture(exception_wrapper exception)
{
    return makeFuture<T>(std::move(exception));
}

// Exceptions that T can be built from are left to the value overload:
// makeSemiFuture<std::runtime_error>(error) holds the error as its value.
template <class T, class E>
    requires(std::is_base_of_v<std::exception, std::decay_t<E>> && !std::is_constructible_v<T, const E&>)
SemiFuture<T> makeSemiFuture(const E& exception)
{
    return makeFuture<T>(exception);
}

// Try and exception_wrapper arguments are left to the overloads above. With T left void,
// makeFuture picks the value type.
template <class T = void, class V>
    requires(!std::is_same_v<std::decay_t<V>, exception_wrapper> && !isTry<std::decay_t<V>> &&
             (std::is_void_v<T> || std::is_constructible_v<T, V &&>))
auto makeSemiFuture(V&& value)
{
    auto future = makeFuture<T>(std::forward<V>(value));
    return SemiFuture<typename decltype(future)::value_type>(std::move(future));
}

inline SemiFuture<Unit> makeSemiFuture()
{
    return makeFuture();
}

} // namespace Futures

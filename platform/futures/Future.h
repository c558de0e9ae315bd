#pragma once

#include "futures/Executor.h"
#include "futures/detail/Core.h"
#include "futures/Try.h"
#include "futures/Unit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Futures {

template <class T>
class Future;
template <class T>
class SemiFuture;
template <class T>
class Promise;

namespace detail {

template <class T>
struct FutureTraits {
    static constexpr bool isFuture = false;
    using Inner = T;
};
template <class T>
struct FutureTraits<Future<T>> {
    static constexpr bool isFuture = true;
    using Inner = T;
};
template <class T>
struct FutureTraits<SemiFuture<T>> {
    static constexpr bool isFuture = true;
    using Inner = T;
};

// The value type of the future a callback returning R leads to: void gives Unit, a future is flattened.
template <class R>
using Lift = std::conditional_t<std::is_void_v<R>, Unit, typename FutureTraits<std::remove_cvref_t<R>>::Inner>;

struct FutureAccess;

} // namespace detail

// The consumer side of an asynchronous result. A future bound to an executor hands every
// continuation to that executor's add(), even when already complete, and the next future is
// bound to it again. A future without executor runs continuations on the completing thread, or at
// once when already complete. Callback exceptions go into the next future. Dropping a future
// cancels nothing.
template <class T>
class Future {
    static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "use Future<Unit> for no value");

public:
    using value_type = T;

    // A future without state: every use except valid() throws FutureInvalid.
    Future() noexcept = default;
    Future(Future&&) noexcept = default;
    Future& operator=(Future&&) noexcept = default;
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;
    ~Future() = default;

    bool valid() const noexcept { return core_ != nullptr; }
    bool isReady() const { return core().ready(); }

    // These need a complete future and throw FutureNotReady otherwise.
    bool hasValue() const { return result().hasValue(); }
    bool hasException() const { return result().hasException(); }
    T& value() & { return result().value(); }
    const T& value() const& { return result().value(); }
    T value() && { return std::move(result()).value(); }
    Try<T>& result() & { return readyCore().result(); }
    const Try<T>& result() const& { return readyCore().result(); }
    Try<T> result() && { return std::move(readyCore().result()); }

    // The executor continuations go to; null when they run inline.
    Executor* getExecutor() const noexcept { return executor_.get(); }

    // Blocks until complete. With thread checks on, blocking the one thread of the executor that must
    // still run the step completing this future aborts: it would wait for ever.
    Future& wait() &
    {
        core().wait(__PRETTY_FUNCTION__);
        return *this;
    }
    Future&& wait() && { return std::move(wait()); }

    // Blocks until complete or until the time-out; the future may still be incomplete afterwards.
    template <class Rep, class Period>
    Future& wait(std::chrono::duration<Rep, Period> timeout) &
    {
        core().waitFor(timeout);
        return *this;
    }
    template <class Rep, class Period>
    Future&& wait(std::chrono::duration<Rep, Period> timeout) &&
    {
        return std::move(wait(timeout));
    }

    // Blocks until complete, consumes the future and returns the value or rethrows the exception. Checked as
    // wait().
    T get()
    {
        auto core = takeCore();
        core->wait(__PRETTY_FUNCTION__);
        return std::move(core->result()).value();
    }

    // As get(), but throws FutureTimeout (leaving the future usable) when not complete in time.
    T get(std::chrono::milliseconds timeout)
    {
        if (!core().waitFor(timeout))
            throw FutureTimeout();
        return get();
    }

    // Binds the future (and every continuation after it) to an executor; null means inline.
    Future via(Executor* executor) && { return Future(takeCore(), getKeepAliveToken(executor)); }
    template <class ExecutorT>
    Future via(Executor::KeepAlive<ExecutorT> executor) &&
    {
        return Future(takeCore(), Executor::KeepAlive<>(std::move(executor)));
    }

    // f(T) (or f() for Unit) on success; an exception passes by f.
    template <class F>
    auto thenValue(F&& f) &&;

    // f(Try<T>) on either outcome.
    template <class F>
    auto thenTry(F&& f) &&;

    // f(E&) when the exception is-a E; other outcomes pass through unchanged.
    template <class E, class F>
    Future<T> thenError(tag_t<E>, F&& f) &&;

    // f(exception_wrapper) on any exception; a value passes through.
    template <class F>
    Future<T> thenError(F&& f) &&;

    // f() on either outcome; the outcome passes on unless f throws.
    template <class F>
    Future<T> ensure(F&& f) &&;

private:
    friend struct detail::FutureAccess;
    template <class>
    friend class Future;

    Future(std::shared_ptr<detail::Core<T>> core, Executor::KeepAlive<> executor) noexcept
        : core_(std::move(core)), executor_(std::move(executor))
    {
    }

    detail::Core<T>& core() const
    {
        if (!core_)
            throw FutureInvalid();
        return *core_;
    }
    detail::Core<T>& readyCore() const
    {
        auto& c = core();
        if (!c.ready())
            throw FutureNotReady();
        return c;
    }
    std::shared_ptr<detail::Core<T>> takeCore()
    {
        if (!core_)
            throw FutureInvalid();
        return std::move(core_);
    }

    template <class U, class Step>
    Future<U> chain(Step&& step);

    std::shared_ptr<detail::Core<T>> core_;
    Executor::KeepAlive<> executor_;
};

} // namespace Futures

namespace Futures {

namespace detail {

struct FutureAccess {
    template <class T>
    static Future<T> make(std::shared_ptr<Core<T>> core, Executor::KeepAlive<> executor = {}) noexcept
    {
        return Future<T>(std::move(core), std::move(executor));
    }

    // The posted step completing the promise has started: a wait for it no longer depends on its executor.
    template <class T>
    static void stepStarted(Promise<T>& promise) noexcept
    {
        if (promise.core_)
            promise.core_->setPendingOn(nullptr);
    }

    template <class T>
    static std::shared_ptr<Core<T>> takeCore(Future<T>& future)
    {
        return future.takeCore();
    }

    template <class T>
    static std::shared_ptr<Core<T>> takeCore(SemiFuture<T>& future)
    {
        return future.inner_.takeCore();
    }

    // Completes 'promise' with whatever 'inner' completes with, on the thread completing it.
    template <class F, class U>
    static void forward(F&& inner, Promise<U>&& promise)
    {
        if (!inner.valid()) {
            promise.setException(FutureInvalid());
            return;
        }
        takeCore(inner)->setCallback(
            [promise = std::move(promise)](Try<U>&& result) mutable { promise.setTry(std::move(result)); });
    }
};

} // namespace detail

// Complete futures without executor.
template <class T>
Future<T> makeFuture(Try<T> result)
{
    return detail::FutureAccess::make(detail::Core<T>::makeReady(std::move(result)));
}

template <class T>
Future<T> makeFuture(exception_wrapper exception)
{
    return makeFuture<T>(Try<T>(std::move(exception)));
}

template <class T, class E>
    requires(std::is_base_of_v<std::exception, std::decay_t<E>> && !std::is_constructible_v<T, const E&>)
Future<T> makeFuture(const E& exception)
{
    return makeFuture<T>(exception_wrapper(exception));
}

template <class T = void, class V>
    requires(!std::is_same_v<std::decay_t<V>, exception_wrapper> && !isTry<std::decay_t<V>> &&
             (std::is_void_v<T> || std::is_constructible_v<T, V &&>))
auto makeFuture(V&& value)
{
    using Value = std::conditional_t<std::is_void_v<T>, std::decay_t<V>, T>;
    return makeFuture<Value>(Try<Value>(Value(std::forward<V>(value))));
}

inline Future<Unit> makeFuture()
{
    return makeFuture<Unit>(Try<Unit>(Unit{}));
}

} // namespace Futures

#include "futures/Promise.h"
#include "futures/SemiFuture.h"

namespace Futures {

namespace detail {

// Completes the promise from a callback's result: a value, void (Unit), a future to flatten, or the
// exception the callback threw.
template <class U, class Thunk>
void fulfil(Promise<U>& promise, Thunk&& thunk)
{
    using R = std::invoke_result_t<Thunk>;
    static_assert(std::is_same_v<Lift<R>, U>, "the callback's result does not match the future's type");
    if constexpr (FutureTraits<std::remove_cvref_t<R>>::isFuture) {
        std::optional<std::remove_cvref_t<R>> inner;
        try {
            inner.emplace(std::forward<Thunk>(thunk)());
        } catch (...) {
            promise.setException(exception_wrapper::fromCurrentException());
            return;
        }
        FutureAccess::forward(std::move(*inner), std::move(promise));
    } else if constexpr (std::is_void_v<R>) {
        promise.setTry(makeTryWith(std::forward<Thunk>(thunk)));
    } else {
        promise.setTry(makeTryWith([&]() -> U { return std::forward<Thunk>(thunk)(); }));
    }
}

template <class F, class T>
decltype(auto) invokeValue(F& f, T&& value)
{
    if constexpr (std::is_invocable_v<F&, T&&>)
        return std::invoke(f, std::move(value));
    else if constexpr (std::is_invocable_v<F&, T&>)
        return std::invoke(f, value);
    else {
        static_assert(std::is_same_v<T, Unit> && std::is_invocable_v<F&>, "thenValue callback cannot take the value");
        return std::invoke(f);
    }
}

template <class F, class T>
decltype(auto) invokeTry(F& f, Try<T>&& result)
{
    if constexpr (std::is_invocable_v<F&, Try<T>&&>)
        return std::invoke(f, std::move(result));
    else if constexpr (std::is_same_v<T, Unit> && std::is_invocable_v<F&, Try<void>&&>)
        return std::invoke(f, Try<void>(std::move(result)));
    else
        return std::invoke(f, result);
}

// The callback attached to a core: runs the step inline, or posts it, with the outcome and the
// downstream promise, to the executor. An executor that destroys the posted function unrun
// destroys the promise with it, which breaks the downstream future.
template <class T, class U, class Step>
struct Continuation {
    Promise<U> promise;
    Step step;
    Executor::KeepAlive<> executor;

    void operator()(Try<T>&& result)
    {
        if (!executor) {
            step(promise, std::move(result));
            return;
        }
        Executor* target = executor.get();
        try {
            target->add([promise = std::move(promise), step = std::move(step), result = std::move(result),
                         keepAlive = std::move(executor)]() mutable {
#ifdef BREVIA_THREAD_CHECKS
                FutureAccess::stepStarted(promise);
#endif
                step(promise, std::move(result));
            });
        } catch (...) {
            // add() threw: the function it was given, and the promise in it, are gone already.
        }
    }
};

} // namespace detail

template <class T>
template <class U, class Step>
Future<U> Future<T>::chain(Step&& step)
{
    auto core = takeCore();
    Promise<U> promise;
    Future<U> next = promise.getFuture();
    next.executor_ = executor_.copy();
#ifdef BREVIA_THREAD_CHECKS
    // The step runs on the executor, so until it starts only that executor can complete 'next'.
    next.core_->setPendingOn(executor_.get());
#endif
    core->setCallback(detail::Continuation<T, U, std::decay_t<Step>>{std::move(promise), std::forward<Step>(step),
                                                                     std::move(executor_)});
    return next;
}

template <class T>
template <class F>
auto Future<T>::thenValue(F&& f) &&
{
    using Fn = std::decay_t<F>;
    using R = decltype(detail::invokeValue(std::declval<Fn&>(), std::declval<T&&>()));
    using U = detail::Lift<R>;
    return chain<U>([f = Fn(std::forward<F>(f))](Promise<U>& promise, Try<T>&& result) mutable {
        if (result.hasException()) {
            promise.setException(std::move(result).exception());
            return;
        }
        detail::fulfil(promise, [&]() -> R { return detail::invokeValue(f, std::move(result).value()); });
    });
}

template <class T>
template <class F>
auto Future<T>::thenTry(F&& f) &&
{
    using Fn = std::decay_t<F>;
    using R = decltype(detail::invokeTry(std::declval<Fn&>(), std::declval<Try<T>&&>()));
    using U = detail::Lift<R>;
    return chain<U>([f = Fn(std::forward<F>(f))](Promise<U>& promise, Try<T>&& result) mutable {
        detail::fulfil(promise, [&]() -> R { return detail::invokeTry(f, std::move(result)); });
    });
}

template <class T>
template <class E, class F>
Future<T> Future<T>::thenError(tag_t<E>, F&& f) &&
{
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn&, E&>;
    return chain<T>([f = Fn(std::forward<F>(f))](Promise<T>& promise, Try<T>&& result) mutable {
        if (result.hasException()) {
            const bool handled = result.exception().template with_exception<E>(
                [&](E& e) { detail::fulfil(promise, [&]() -> R { return std::invoke(f, e); }); });
            if (handled)
                return;
        }
        promise.setTry(std::move(result));
    });
}

template <class T>
template <class F>
Future<T> Future<T>::thenError(F&& f) &&
{
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn&, exception_wrapper&&>;
    return chain<T>([f = Fn(std::forward<F>(f))](Promise<T>& promise, Try<T>&& result) mutable {
        if (result.hasException()) {
            detail::fulfil(promise, [&]() -> R { return std::invoke(f, std::move(result).exception()); });
            return;
        }
        promise.setTry(std::move(result));
    });
}

template <class T>
template <class F>
Future<T> Future<T>::ensure(F&& f) &&
{
    using Fn = std::decay_t<F>;
    return chain<T>([f = Fn(std::forward<F>(f))](Promise<T>& promise, Try<T>&& result) mutable {
        try {
            std::invoke(f);
        } catch (...) {
            promise.setException(exception_wrapper::fromCurrentException());
            return;
        }
        promise.setTry(std::move(result));
    });
}

// Runs f() on the executor; the result is bound to it.
template <class F>
auto via(Executor* executor, F&& f)
{
    return makeFuture().via(executor).thenValue(std::forward<F>(f));
}

template <class ExecutorT, class F>
auto via(Executor::KeepAlive<ExecutorT> executor, F&& f)
{
    return makeFuture().via(std::move(executor)).thenValue(std::forward<F>(f));
}

} // namespace Futures

#include "futures/Collect.h"

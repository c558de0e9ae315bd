#pragma once

// Internal: the value and exception setters that Promise and SharedPromise share; both funnel
// every outcome through their own setTry.

#include "futures/ExceptionWrapper.h"
#include "futures/Try.h"
#include "futures/Unit.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace Futures::detail {

template <class Derived, class T>
class PromiseSetters {
public:
    // Each throws PromiseAlreadySatisfied when already fulfilled.
    void setValue()
        requires std::is_same_v<T, Unit>
    {
        self().setTry(Try<T>(Unit{}));
    }
    template <class V>
        requires std::is_constructible_v<T, V&&>
    void setValue(V&& value)
    {
        self().setTry(Try<T>(T(std::forward<V>(value))));
    }
    void setException(exception_wrapper exception) { self().setTry(Try<T>(std::move(exception))); }
    template <class E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    void setException(const E& exception)
    {
        setException(exception_wrapper(exception));
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

} // namespace Futures::detail

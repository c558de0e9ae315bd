#pragma once

#include "futures/Future.h"
#include "futures/detail/PromiseSetters.h"

namespace Futures {

// The producer side of a future. getFuture() once; one fulfilment. A promise destroyed unfulfilled
// completes its future with BrokenPromise. Not shared between threads: move it where it is used.
template <class T>
class Promise : public detail::PromiseSetters<Promise<T>, T> {
    static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "use Promise<Unit> for no value");

public:
    Promise() : core_(detail::Core<T>::make()) {}
    Promise(Promise&& other) noexcept
        : core_(std::move(other.core_)), retrieved_(std::exchange(other.retrieved_, false))
    {
    }
    Promise& operator=(Promise&& other) noexcept
    {
        if (this != &other) {
            breakIfUnfulfilled();
            core_ = std::move(other.core_);
            retrieved_ = std::exchange(other.retrieved_, false);
        }
        return *this;
    }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    ~Promise() { breakIfUnfulfilled(); }

    // Throws FutureAlreadyRetrieved the second time.
    Future<T> getFuture()
    {
        state();
        if (std::exchange(retrieved_, true))
            throw FutureAlreadyRetrieved();
        return detail::FutureAccess::make(core_);
    }

    bool isFulfilled() const noexcept { return core_ && core_->ready(); }

    // setValue and setException (each throws PromiseAlreadySatisfied when already fulfilled).
    using detail::PromiseSetters<Promise<T>, T>::setValue;
    using detail::PromiseSetters<Promise<T>, T>::setException;
    void setTry(Try<T>&& result) { state().setResult(std::move(result)); }

private:
    friend struct detail::FutureAccess;

    detail::Core<T>& state() const
    {
        if (!core_)
            throw PromiseInvalid();
        return *core_;
    }

    void breakIfUnfulfilled() noexcept
    {
        if (core_ && !core_->ready())
            core_->setResult(Try<T>(exception_wrapper(BrokenPromise())));
        core_.reset();
    }

    std::shared_ptr<detail::Core<T>> core_;
    bool retrieved_ = false;
};

} // namespace Futures

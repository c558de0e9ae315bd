#pragma once

#include "futures/Promise.h"
#include "futures/detail/PromiseSetters.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <optional>
#include <vector>

namespace Futures {

// A promise with any number of futures, taken before or after its one fulfilment; each gets a
// copy of the outcome. Usable from any thread. Destroyed unfulfilled, it breaks every waiting future.
template <class T>
class SharedPromise : public detail::PromiseSetters<SharedPromise<T>, T> {
public:
    SharedPromise() = default;
    SharedPromise(const SharedPromise&) = delete;
    SharedPromise& operator=(const SharedPromise&) = delete;

    Future<T> getFuture()
    {
        Locking::ScopedLock lock(mutex_);
        if (result_)
            return makeFuture<T>(Try<T>(*result_));
        waiters_.emplace_back();
        return waiters_.back().getFuture();
    }

    bool isFulfilled() const
    {
        Locking::ScopedLock lock(mutex_);
        return result_.has_value();
    }

    // setValue and setException (each throws PromiseAlreadySatisfied when already fulfilled).
    using detail::PromiseSetters<SharedPromise<T>, T>::setValue;
    using detail::PromiseSetters<SharedPromise<T>, T>::setException;

    // The waiters are completed outside the lock, so their continuations may use this promise.
    void setTry(Try<T>&& result)
    {
        std::vector<Promise<T>> waiters;
        const Try<T>* fulfilled = nullptr; // set once, never changed afterwards
        {
            Locking::ScopedLock lock(mutex_);
            if (result_)
                throw PromiseAlreadySatisfied();
            fulfilled = &result_.emplace(std::move(result));
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters)
            waiter.setTry(Try<T>(*fulfilled));
    }

private:
    mutable Locking::Mutex mutex_;
    std::optional<Try<T>> result_ LOCKING_GUARDED_BY(mutex_);
    std::vector<Promise<T>> waiters_ LOCKING_GUARDED_BY(mutex_);
};

} // namespace Futures

#pragma once

// Internal: the state shared by a promise and its future.

#include "futures/BrokenPromise.h"
#include "futures/Executor.h"
#include "futures/Function.h"
#include "futures/Try.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>

namespace Futures::detail {

// Reports a blocking wait that can never end, on the thread that would have to complete it, and aborts.
[[noreturn]] void failBlockingWaitOnOwnThread(const char* operation) noexcept;

// One result and at most one callback. The callback runs on the thread that completes the core,
// or at once on the attaching thread when the result is already there. The mutex guards the
// hand-over; it is never held while the callback runs.
template <class T>
class Core {
public:
    using Callback = Function<void(Try<T>&&)>;

    static std::shared_ptr<Core> make() { return std::make_shared<Core>(); }

    static std::shared_ptr<Core> makeReady(Try<T>&& result)
    {
        auto core = make();
        core->result_.emplace(std::move(result));
        core->ready_.store(true, std::memory_order_release);
        return core;
    }

    bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

    // Throws PromiseAlreadySatisfied on a second result.
    void setResult(Try<T>&& result)
    {
        Callback callback;
        {
            Locking::ScopedLock lock(mutex_);
            if (ready_.load(std::memory_order_relaxed))
                throw PromiseAlreadySatisfied();
            result_.emplace(std::move(result));
            ready_.store(true, std::memory_order_release);
            callback = std::move(callback_);
            completed_.notify_all();
        }
        if (callback)
            callback(std::move(*result_));
    }

    // Attaches the one callback; the result moves into it.
    void setCallback(Callback callback)
    {
        {
            Locking::ScopedLock lock(mutex_);
            if (!ready_.load(std::memory_order_relaxed)) {
                callback_ = std::move(callback);
                return;
            }
        }
        callback(std::move(*result_));
    }

    // Records the executor whose queued step completes this core, until that step starts (null).
    void setPendingOn(const Executor* executor) noexcept { pendingOn_.store(executor, std::memory_order_relaxed); }

    // Blocks until ready. With thread checks on, waiting on the thread of the executor that must still run the
    // completing step aborts instead of hanging.
    void wait([[maybe_unused]] const char* operation)
    {
#ifdef BREVIA_THREAD_CHECKS
        if (!ready()) {
            const Executor* pending = pendingOn_.load(std::memory_order_relaxed);
            if (pending && pending->isOwnThread())
                failBlockingWaitOnOwnThread(operation);
        }
#endif
        Locking::UniqueLock lock(mutex_);
        completed_.wait(lock.native(), [this]() LOCKING_REQUIRES(mutex_) { return ready_.load(std::memory_order_relaxed); });
    }

    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout)
    {
        Locking::UniqueLock lock(mutex_);
        return completed_.wait_for(lock.native(), timeout, [this]() LOCKING_REQUIRES(mutex_) { return ready_.load(std::memory_order_relaxed); });
    }

    // Only once ready().
    Try<T>& result() noexcept { return *result_; }

private:
    Locking::Mutex mutex_;
    std::condition_variable completed_;
    std::atomic<bool> ready_{false};
    std::atomic<const Executor*> pendingOn_{nullptr};
    std::optional<Try<T>> result_;
    Callback callback_ LOCKING_GUARDED_BY(mutex_);
};

} // namespace Futures::detail

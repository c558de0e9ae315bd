#pragma once

#include "futures/Function.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Futures {

// Something that runs functions: now, later, on some thread. add() may be called from any thread.
// Keep-alive handles are not counted by default (keepAliveAcquire() returns false): an executor's
// owner keeps it alive, usually through a shared pointer.
class Executor {
public:
    using Func = Function<void()>;

    template <class ExecutorT = Executor>
    class KeepAlive;

    virtual ~Executor();

    virtual void add(Func func) = 0;

    // One priority only: the default forwards to add().
    virtual void addWithPriority(Func func, int8_t priority);
    virtual int getNumPriorities() const;

    // True when the calling thread is the one thread that runs this executor's functions, so a
    // blocking wait there for a function queued on it would never end. False by default.
    virtual bool isOwnThread() const;

protected:
    // An executor that counts its handles returns true and is then released once per handle.
    virtual bool keepAliveAcquire() noexcept;
    virtual void keepAliveRelease() noexcept;
};

// A handle on an executor, usable with via(). It keeps the executor alive only when the executor
// counts its handles; by default it is a plain pointer.
template <class ExecutorT>
class Executor::KeepAlive {
public:
    KeepAlive() noexcept = default;

    KeepAlive(const KeepAlive& other) noexcept : KeepAlive(other.copy()) {}
    KeepAlive(KeepAlive&& other) noexcept
        : executor_(std::exchange(other.executor_, nullptr)), counted_(std::exchange(other.counted_, false))
    {
    }

    template <class Other>
        requires(!std::is_same_v<Other, ExecutorT> && std::is_convertible_v<Other*, ExecutorT*>)
    KeepAlive(KeepAlive<Other>&& other) noexcept
        : executor_(std::exchange(other.executor_, nullptr)), counted_(std::exchange(other.counted_, false))
    {
    }

    template <class Other>
        requires(!std::is_same_v<Other, ExecutorT> && std::is_convertible_v<Other*, ExecutorT*>)
    KeepAlive(const KeepAlive<Other>& other) noexcept : KeepAlive(KeepAlive<Other>(other))
    {
    }

    KeepAlive& operator=(KeepAlive other) noexcept
    {
        reset();
        executor_ = std::exchange(other.executor_, nullptr);
        counted_ = std::exchange(other.counted_, false);
        return *this;
    }

    ~KeepAlive() { reset(); }

    ExecutorT* get() const noexcept { return executor_; }
    ExecutorT* operator->() const noexcept { return executor_; }
    ExecutorT& operator*() const noexcept { return *executor_; }
    explicit operator bool() const noexcept { return executor_ != nullptr; }

    KeepAlive copy() const noexcept { return acquire(executor_); }

    void reset() noexcept
    {
        if (counted_)
            static_cast<Executor*>(executor_)->keepAliveRelease();
        executor_ = nullptr;
        counted_ = false;
    }

    // A handle on 'executor'; counted only if the executor asks for it.
    static KeepAlive acquire(ExecutorT* executor) noexcept
    {
        KeepAlive handle;
        handle.executor_ = executor;
        handle.counted_ = executor && static_cast<Executor*>(executor)->keepAliveAcquire();
        return handle;
    }

private:
    template <class>
    friend class KeepAlive;

    ExecutorT* executor_ = nullptr;
    bool counted_ = false;
};

template <class ExecutorT>
    requires std::is_base_of_v<Executor, ExecutorT>
Executor::KeepAlive<ExecutorT> getKeepAliveToken(ExecutorT* executor) noexcept
{
    return Executor::KeepAlive<ExecutorT>::acquire(executor);
}

template <class ExecutorT>
    requires std::is_base_of_v<Executor, ExecutorT>
Executor::KeepAlive<ExecutorT> getKeepAliveToken(ExecutorT& executor) noexcept
{
    return Executor::KeepAlive<ExecutorT>::acquire(&executor);
}

} // namespace Futures

#include "futures/ManualExecutor.h"

#include "locking/ScopedLock.h"

namespace Futures {

// Destroying a queued continuation breaks its future, whose own continuation may be added here
// again; so the queue is emptied until it stays empty.
ManualExecutor::~ManualExecutor()
{
    for (;;) {
        std::deque<Func> dropped;
        {
            Locking::ScopedLock lock(mutex_);
            if (queue_.empty())
                return;
            dropped.swap(queue_);
        }
    }
}

void ManualExecutor::add(Func func)
{
    Locking::ScopedLock lock(mutex_);
    queue_.push_back(std::move(func));
}

std::size_t ManualExecutor::run()
{
    std::size_t count;
    {
        Locking::ScopedLock lock(mutex_);
        count = queue_.size();
    }
    std::size_t ran = 0;
    for (; ran < count; ++ran) {
        Func next;
        {
            Locking::ScopedLock lock(mutex_);
            if (queue_.empty())
                break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next();
    }
    return ran;
}

std::size_t ManualExecutor::drain()
{
    std::size_t total = 0;
    while (std::size_t count = run())
        total += count;
    return total;
}

std::size_t ManualExecutor::pending() const
{
    Locking::ScopedLock lock(mutex_);
    return queue_.size();
}

} // namespace Futures

#pragma once

#include "futures/Executor.h"
#include "locking/Mutex.h"

#include <cstddef>
#include <deque>

namespace Futures {

// Queues what it is given until its owner runs it. add() may be called from any thread; run() and
// drain() belong to one thread at a time. The destructor destroys the queued functions unrun.
class ManualExecutor : public Executor {
public:
    ManualExecutor() = default;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;
    ~ManualExecutor() override;

    void add(Func func) override;

    // Runs what was queued when the call began (not what those functions add); returns the count.
    std::size_t run();

    // Runs until the queue stays empty, including what the running functions add; returns the count.
    std::size_t drain();

    std::size_t pending() const;

private:
    mutable Locking::Mutex mutex_;
    std::deque<Func> queue_ LOCKING_GUARDED_BY(mutex_);
};

} // namespace Futures

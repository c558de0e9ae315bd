#pragma once

#include "ferrow/Mutex.h"
#include "futures/Executor.h"


#include <cstdint>
#include <deque>
#include <functional>
#include <map>

namespace Varnet {

// The SDK's main-thread executor: any thread may add work; the main thread runs it in bounded slices.
// 256 priorities (-128 .. 127), highest first, first in first out within one priority. After
// shutdown() queued work and every later add are destroyed unrun, so waiting futures break.
class LimitedTimeExecutor : public Futures::Executor {
public:
    LimitedTimeExecutor();
    ~LimitedTimeExecutor() override;

    LimitedTimeExecutor(const LimitedTimeExecutor&) = delete;
    LimitedTimeExecutor& operator=(const LimitedTimeExecutor&) = delete;

    void add(Func f) override;
    void addWithPriority(Func f, int8_t priority) override;
    int getNumPriorities() const override;
    // True for the process-wide executor on the main thread; a private executor's thread is not known.
    bool isOwnThread() const override;

    // Main thread only (checked for the process-wide executor). Runs tasks one at a time: priority >= 0 while less than normalSeconds have
    // passed, priority < 0 while less than lowSeconds have passed. Never waits for work; true when
    // the queue is empty afterwards. Safe to call from inside a running task.
    bool run(double normalSeconds, double lowSeconds);

    // Destroys every queued task unrun; later adds destroy their function at once.
    void shutdown();

    bool isEmpty() const;

private:
    bool takeNext(Func& out, bool lowAllowed, bool normalAllowed);

    mutable Ferrow::Mutex m_mutex;
    std::map<int, std::deque<Func>, std::greater<int>> m_queues LOCKING_GUARDED_BY(m_mutex); // highest priority first
    bool m_shutdown LOCKING_GUARDED_BY(m_mutex) = false;
};

} // namespace Varnet

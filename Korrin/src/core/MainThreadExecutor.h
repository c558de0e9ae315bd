#pragma once

#include "ferrow/Mutex.h"
#include "futures/Executor.h"

#include <cstdint>
#include <vector>

namespace Korrin {

// Brings work back onto the Qt main thread: add() from any thread, run() on the main thread (by a
// MainThreadExecutorDriver, or by main-thread code polling for results). Functions run in the
// order their add() took the lock. Never closed; the destructor drains what is still queued (when the
// last reference goes on another thread, the main thread runs that from its Qt event loop).
class MainThreadExecutor : public Futures::Executor {
public:
    MainThreadExecutor();
    ~MainThreadExecutor() override;

    MainThreadExecutor(const MainThreadExecutor&) = delete;
    MainThreadExecutor& operator=(const MainThreadExecutor&) = delete;

    void add(Func f) override;
    // True on the main thread: a blocking wait there for work queued here would never end.
    bool isOwnThread() const override;

    // Runs the functions queued at the call and returns how many; functions they add wait for the
    // next run. Main thread only (checked), as are drain() and the destructor.
    uint64_t run();
    // Runs until a run finds nothing; returns the total.
    uint64_t drain();

protected:
    // Empties the queue without running it, for an executor that hands its work on elsewhere.
    std::vector<Func> takeQueued();

private:
    static void runAll(std::vector<Func>& batch);

    Ferrow::Mutex m_mutex;
    std::vector<Func> m_queue LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Korrin

#pragma once

#include "ferrow/NotCopyable.h"
#include "ferrow/TimeStamp.h"
#include "locking/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Ferrow {

class BGThread;
class BGThreadPrivate;

// Work for a BGThread pool; the owner sets its State. A pool runs a task on one thread at a time, soon
// after addTask and again at each time set by scheduleFromNowSecs (followed by BGThread::reschedule, or
// made during a run), while the state is not Done; a run returning with Done drops the task from the pool.
// A run that returns with another state and without a new schedule leaves the task asleep until
// it is rescheduled. Tasks are held by shared pointers (shared_from_this gives the self reference).
class Task : public std::enable_shared_from_this<Task>, Patterns::NotCopyable {
public:
    static constexpr double kDefaultPriority = 500.0;

    enum class State : int {
        New = 0,     // never handed over to a pool
        Running = 1, // to be run at its scheduled time
        Done = 2,    // finished: the pool drops it after the run
    };

    explicit Task(double priority = kDefaultPriority);
    virtual ~Task();

    // The work; runs on a pool thread (or in runNow's caller). Exceptions are caught and logged.
    virtual void doTask() = 0;

    State state() const { return m_state.load(); }
    void setState(State state) { m_state.store(state); }
    double priority() const { return m_priority; }

    // Sets the next run time; 365 days or more means asleep until rescheduled sooner.
    void scheduleFromNowSecs(double seconds);
    TimeStamp scheduledTime() const;

    // Runs the task at once on the calling thread, taking it out of its pool's queue for that run.
    // When a pool thread is running it, waits for that run to end (wait true) and returns false, or
    // returns false at once (wait false). True when doTask ran here.
    bool runNow(bool wait = true);

private:
    friend class BGThread;
    friend class BGThreadPrivate;

    bool runSolo();

    const double m_priority;
    std::atomic<State> m_state{State::New};
    std::atomic<int64_t> m_scheduledRaw{0};
    std::atomic<uint64_t> m_scheduleSerial{0};

    // Guards m_pool; the pool's own mutex guards the scheduling fields below.
    mutable Locking::Mutex m_poolMutex;
    std::weak_ptr<BGThread> m_pool LOCKING_GUARDED_BY(m_poolMutex);
    bool m_queued = false;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_addedWhileRunning = false;
    uint64_t m_sequence = 0;
    int64_t m_queuedDue = 0;
    std::thread::id m_runThread;
    // Serialises runNow calls on a task that belongs to no pool.
    Locking::Mutex m_soloRunMutex;
};

} // namespace Ferrow

#pragma once

#include "ferrow/Mutex.h"
#include "ferrow/NotCopyable.h"

#include <condition_variable>
#include <cstdint>

namespace Ferrow {

// A condition variable over Ferrow::Mutex. The caller holds the mutex when it waits.
class Condition : Patterns::NotCopyable {
public:
    static constexpr int64_t kForever = -1;

    Condition() = default;

    // Releases the mutex while waiting and takes it back. ms < 0 waits for ever. Returns false on
    // time-out; spurious wake-ups are possible, so callers re-check their predicate.
    bool wait(Mutex& mutex, int64_t ms = kForever) LOCKING_REQUIRES(mutex);
    // The locker holds its mutex, which the analysis cannot see through mutex().
    bool wait(MutexLocker& locker, int64_t ms = kForever) LOCKING_NO_THREAD_SAFETY_ANALYSIS
    {
        return wait(locker.mutex(), ms);
    }
    void wakeOne() { m_cond.notify_one(); }
    void wakeAll() { m_cond.notify_all(); }

private:
    std::condition_variable m_cond;
};

} // namespace Ferrow

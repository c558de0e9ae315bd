#include "ferrow/Condition.h"

#include <chrono>

namespace Ferrow {

bool Condition::wait(Mutex& mutex, int64_t ms)
{
    // The caller holds the mutex: adopt it for the wait and hand it back still locked.
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    bool woken = true;
    if (ms < 0)
        m_cond.wait(lock);
    else
        woken = m_cond.wait_for(lock, std::chrono::milliseconds(ms)) == std::cv_status::no_timeout;
    lock.release();
    return woken;
}

} // namespace Ferrow

/*
 * Stores a task's next run time and runs it on demand. runNow hands over to the pool while that is
 * alive, otherwise runSolo calls doTask under a mutex of its own. The schedule is kept in atomics,
 * so setting it takes no lock.
 */
#include "ferrow/Task.h"

#include "ferrow/BGThread.h"
#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"

#include <exception>

namespace Ferrow {

namespace {

constexpr double kSleepSeconds = 365.0 * 24 * 3600;

} // namespace

Task::Task(double priority) : m_priority(priority) {}

Task::~Task() = default;

void Task::scheduleFromNowSecs(double seconds)
{
    const TimeStamp at = seconds >= kSleepSeconds ? TimeStamp::max()
                                                  : TimeStamp::currentTime() + TimeStamp::fromSeconds(seconds);
    m_scheduledRaw.store(at.raw());
    // Raised after the store, so a thread that sees the new serial also sees that time or a later
    // one.
    ++m_scheduleSerial;
}

TimeStamp Task::scheduledTime() const
{
    return TimeStamp(m_scheduledRaw.load());
}

bool Task::runNow(bool wait)
{
    std::shared_ptr<BGThread> pool;
    {
        // Held just for the copy; the shared pointer then keeps the pool alive during its runNow.
        Locking::ScopedLock lock(m_poolMutex);
        pool = m_pool.lock();
    }
    if (pool)
        return pool->runNow(shared_from_this(), wait);
    return runSolo();
}

bool Task::runSolo()
{
    Locking::ScopedLock lock(m_soloRunMutex);
    try {
        doTask();
    } catch (const std::exception& e) {
        Trace::error("Task::runNow # Exception [%s]", e.what());
    } catch (...) {
        Trace::error("Task::runNow # Exception");
    }
    return true;
}

} // namespace Ferrow

/*
 * Queues tasks by priority and runs them when the owner calls run, within one time budget for
 * priorities from 0 up and another for negative ones. takeNext picks the oldest task of the
 * highest priority still within budget, and run calls it with the mutex released, so tasks may add
 * more. Exceptions are traced and do not stop the loop. After shutdown new tasks are dropped.
 */
#include "varnet/LimitedTimeExecutor.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "varnet/MainThread.h"

#include <chrono>
#include <exception>

namespace Varnet {

namespace {

void runGuarded(Futures::Executor::Func& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Ferrow::Trace::error("LimitedTimeExecutor::run # Exception [%s]", e.what());
    } catch (...) {
        Ferrow::Trace::error("LimitedTimeExecutor::run # Exception");
    }
}

} // namespace

LimitedTimeExecutor::LimitedTimeExecutor() = default;

LimitedTimeExecutor::~LimitedTimeExecutor()
{
    shutdown();
}

void LimitedTimeExecutor::add(Func f)
{
    addWithPriority(std::move(f), 0);
}

void LimitedTimeExecutor::addWithPriority(Func f, int8_t priority)
{
    Ferrow::MutexLocker lock(m_mutex);
    if (m_shutdown) {
        // Destroyed outside the lock: its captures may post again.
        lock.unlock();
        Func dropped = std::move(f);
        return;
    }
    m_queues[priority].push_back(std::move(f));
}

int LimitedTimeExecutor::getNumPriorities() const
{
    return 256; // every int8 priority, -128 to 127
}

bool LimitedTimeExecutor::isOwnThread() const
{
    return this == mainThread() && Ferrow::ThreadAffinity::isMainThread();
}

bool LimitedTimeExecutor::takeNext(Func& out, bool lowAllowed, bool normalAllowed)
{
    Ferrow::MutexLocker lock(m_mutex);
    // The map is ordered from high to low priority, so the first usable queue wins.
    for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
        if (it->second.empty())
            continue;
        if (it->first >= 0 ? !normalAllowed : !lowAllowed)
            continue;
        out = std::move(it->second.front());
        it->second.pop_front();
        // Emptied queues are erased, which lets isEmpty look at the map alone.
        if (it->second.empty())
            m_queues.erase(it);
        return true;
    }
    return false;
}

bool LimitedTimeExecutor::run(double normalSeconds, double lowSeconds)
{
    // The process-wide executor carries main-thread work; private ones run wherever their owner drives them.
    if (this == mainThread())
        FERROW_ASSERT_MAIN_THREAD();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        Func task;
        // Budgets are checked between tasks, so a running task may overrun. With run(0.010,
        // 0.002), 5 ms in, priority 0 still runs and -128 waits.
        if (!takeNext(task, elapsed < lowSeconds, elapsed < normalSeconds))
            break;
        runGuarded(task);
    }
    // False tells the caller that work is left over.
    return isEmpty();
}

void LimitedTimeExecutor::shutdown()
{
    // Declared outside the lock's scope, so the tasks are destroyed after unlocking; their
    // captures may call add.
    std::map<int, std::deque<Func>, std::greater<int>> dropped;
    {
        Ferrow::MutexLocker lock(m_mutex);
        m_shutdown = true;
        dropped.swap(m_queues);
    }
}

bool LimitedTimeExecutor::isEmpty() const
{
    Ferrow::MutexLocker lock(m_mutex);
    return m_queues.empty();
}

} // namespace Varnet

/*
 * Runs queued functions on one worker thread. add() pushes under m_mutex and wakes the worker;
 * loop() pops one function at a time and runs it unlocked, so that a function may itself call
 * add() or close().
 */
#include "support/ThreadExecutor.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

namespace TestSupport {

ThreadExecutor::ThreadExecutor() : m_worker([this] { loop(); }) {}

ThreadExecutor::~ThreadExecutor()
{
    {
        Locking::ScopedLock lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void ThreadExecutor::add(Func func)
{
    m_adds.fetch_add(1, std::memory_order_relaxed);
    Locking::UniqueLock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        return; // 'func' is destroyed here, unrun
    }
    m_queue.push_back(std::move(func));
    m_wake.notify_one();
}

void ThreadExecutor::close()
{
    // Declared before the lock, hence destroyed after it: captures with destructors that call back
    // into this object find the mutex free.
    std::deque<Func> dropped; // destroyed after the lock is released
    Locking::ScopedLock lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
}

void ThreadExecutor::loop()
{
    Locking::UniqueLock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock.native(), [this]() LOCKING_REQUIRES(m_mutex) { return m_stopping || !m_queue.empty(); });
        // An empty queue here means that m_stopping ended the wait; testing the queue instead of
        // the flag lets leftover functions run first.
        if (m_queue.empty())
            return;
        Func next = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        next();
        next = nullptr; // its captures die before the lock is taken again
        lock.lock();
    }
}

} // namespace TestSupport

/*
 * Runs queued functions one after another on a single worker thread. Callers fill m_queue under
 * m_mutex; childLoop() swaps the whole queue out and runBatch() works through it with the mutex
 * released, so a running function may itself add more. After stopAsync() the loop ends once the
 * queue is empty, while stopNow() sets m_closed, which makes enqueue() and runBatch() drop what
 * has not started.
 */
#include "core/SingleThreadExecutor.h"

#include "ferrow/Trace.h"

#include <exception>
#include <utility>

namespace Korrin {

SingleThreadExecutor::SingleThreadExecutor(const QString& name)
    : Ferrow::Thread(name)
{
}

SingleThreadExecutor::~SingleThreadExecutor()
{
    stop();
    // Takes functions no worker ever ran, such as those added before any start(). They are
    // destroyed after the lock is released, because their captures may call back into this object.
    std::deque<Func> left;
    {
        Ferrow::MutexLocker lock(m_mutex);
        left.swap(m_queue);
    }
}

bool SingleThreadExecutor::start()
{
    Ferrow::MutexLocker lock(m_mutex);
    // While the worker is still draining after stopAsync(), nothing is reset here and the stop
    // stands.
    if (!isRunning()) {
        m_closed = false;
        m_stopRequested = false;
        Ferrow::Thread::start();
    }
    return true;
}

void SingleThreadExecutor::add(Func f)
{
    enqueue(std::move(f), false);
}

bool SingleThreadExecutor::isOwnThread() const
{
    return isCurrentThread();
}

void SingleThreadExecutor::prepend(Func f)
{
    enqueue(std::move(f), true);
}

void SingleThreadExecutor::enqueue(Func f, bool front)
{
    Ferrow::MutexLocker lock(m_mutex);
    if (m_closed) {
        // Destroyed after the lock is released: its captures may add again, and its promise breaks.
        lock.unlock();
        Func dropped = std::move(f);
        return;
    }
    // The thread waits only on an empty queue: a signal for every task would wake it (and switch to it) once
    // per task while a long run of them arrives.
    const bool wasEmpty = m_queue.empty();
    if (front)
        m_queue.push_front(std::move(f));
    else
        m_queue.push_back(std::move(f));
    if (wasEmpty)
        m_condition.wakeOne();
}

bool SingleThreadExecutor::isEmptyQueue() const
{
    Ferrow::MutexLocker lock(m_mutex);
    return m_queue.empty();
}

void SingleThreadExecutor::stopAsync()
{
    Ferrow::MutexLocker lock(m_mutex);
    m_stopRequested = true;
    m_condition.wakeAll();
}

bool SingleThreadExecutor::isStopRequested() const
{
    Ferrow::MutexLocker lock(m_mutex);
    return m_stopRequested;
}

void SingleThreadExecutor::stop()
{
    stopAsync();
    wait(0);
}

void SingleThreadExecutor::stopNow()
{
    Ferrow::MutexLocker lock(m_mutex);
    m_stopRequested = true;
    m_closed = true;
    m_condition.wakeAll();
}

void SingleThreadExecutor::onIdle()
{
}

void SingleThreadExecutor::childLoop()
{
    Ferrow::MutexLocker lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopRequested) {
                // Closed under the same lock that saw the queue empty, so no function can slip in
                // after the last look and stay unrun.
                m_closed = true;
                return;
            }
            lock.unlock();
            onIdle();
            lock.relock();
            // Checked again because onIdle() ran unlocked: a wake sent meanwhile found nobody
            // waiting and would be missed.
            if (m_queue.empty() && !m_stopRequested)
                m_condition.wait(m_mutex, 1000);
            continue;
        }
        std::deque<Func> batch;
        batch.swap(m_queue);
        lock.unlock();
        runBatch(batch);
        // Captures are destroyed before relocking, since their destructors may call add(), which
        // locks m_mutex.
        batch.clear();
        lock.relock();
    }
}

void SingleThreadExecutor::runBatch(std::deque<Func>& batch)
{
    for (Func& f : batch) {
        // Read without the mutex, hence atomic. If stopNow() comes during the second of five
        // functions, that one finishes and the other three are destroyed unrun.
        if (m_closed)
            return;
        try {
            f();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("SingleThreadExecutor::childLoop # Exception [%s]", e.what());
        } catch (...) {
            Ferrow::Trace::error("SingleThreadExecutor::childLoop # Exception");
        }
    }
}

} // namespace Korrin

#pragma once

#include "ferrow/Condition.h"
#include "ferrow/Mutex.h"
#include "ferrow/Thread.h"
#include "futures/Executor.h"

#include <QString>

#include <atomic>
#include <deque>

namespace Korrin {

// One named worker thread running its queue in order. stopAsync()/stop() still run everything
// queued; stopNow() and a closed executor destroy functions unrun, so futures waiting on them
// break. Subclasses (SQL connections) override onIdle() and may wrap childLoop(); they call stop()
// in their own destructor, since the worker may call onIdle() until it ends.
class SingleThreadExecutor : public Ferrow::Thread, public Futures::Executor {
public:
    explicit SingleThreadExecutor(const QString& name);
    ~SingleThreadExecutor() override;

    // Starts the worker unless it runs; reopens an ended executor. Always true.
    virtual bool start();
    void add(Func f) override;
    // True on the worker: a blocking wait there for work queued here would never end.
    bool isOwnThread() const override;
    // As add, but ahead of everything waiting (not ahead of the batch already running).
    void prepend(Func f);
    bool isEmptyQueue() const;

    void stopAsync();
    // stopAsync(), then waits for the worker to end. Never call from the worker itself.
    virtual void stop();
    // Closes at once: nothing not yet started will run; later adds are destroyed.
    void stopNow();

    bool isClosed() const { return m_closed.load(); }
    // True once stopAsync(), stop() or stopNow() was called; long tasks (connection retries) end on it.
    bool isStopRequested() const;

protected:
    void childLoop() override;
    // Called on the worker, lock not held, whenever the queue is found empty (at least once a second).
    virtual void onIdle();

private:
    void enqueue(Func f, bool front);
    void runBatch(std::deque<Func>& batch);

    Ferrow::Condition m_condition;
    mutable Ferrow::Mutex m_mutex;
    std::deque<Func> m_queue LOCKING_GUARDED_BY(m_mutex);
    bool m_stopRequested LOCKING_GUARDED_BY(m_mutex) = false;
    std::atomic<bool> m_closed{false};
};

} // namespace Korrin

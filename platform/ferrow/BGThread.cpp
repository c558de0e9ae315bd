#include "ferrow/BGThread.h"

#include "ferrow/Task.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <map>
#include <thread>
#include <vector>

namespace Ferrow {

namespace {

constexpr int64_t kAsleep = std::numeric_limits<int64_t>::max();

// Queue order: due time, then higher priority, then the order of queuing.
struct QueueKey {
    int64_t due;
    double negPriority;
    uint64_t sequence;
    auto operator<=>(const QueueKey&) const = default;
};

} // namespace

// The pool's state, shared with its workers. Every scheduling field of a member task is guarded
// by mutex; a task is a member while it is queued (sleeping ones too) or running.
class BGThreadPrivate : public std::enable_shared_from_this<BGThreadPrivate> {
public:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    QString name;
    Locking::Mutex mutex;
    std::condition_variable work;    // wakes workers
    std::condition_variable changed; // a run ended, the queue shrank, a worker left
    std::map<QueueKey, std::shared_ptr<Task>> queue LOCKING_GUARDED_BY(mutex);
    std::list<Worker> workers LOCKING_GUARDED_BY(mutex);
    uint64_t nextSequence LOCKING_GUARDED_BY(mutex) = 0;
    int target LOCKING_GUARDED_BY(mutex) = 0;
    int active LOCKING_GUARDED_BY(mutex) = 0;
    int running LOCKING_GUARDED_BY(mutex) = 0;
    bool stopWhenIdle LOCKING_GUARDED_BY(mutex) = false;
    bool shutdown = false;

    bool belongsHere(Task& task, const BGThread* owner)
    {
        Locking::ScopedLock lock(task.m_poolMutex);
        return task.m_pool.lock().get() == owner;
    }

    static void detach(Task& task)
    {
        Locking::ScopedLock lock(task.m_poolMutex);
        task.m_pool.reset();
        task.m_cancelled = false;
    }

    // Runs the task on the calling thread; what it throws is logged, never passed on to the pool.
    static void runGuarded(Task& task)
    {
        try {
            task.doTask();
        } catch (const std::exception& e) {
            Trace::error("BGThreadPrivate::runGuarded # Exception [%s]", e.what());
        } catch (...) {
            Trace::error("BGThreadPrivate::runGuarded # Exception");
        }
    }

    void enqueue(const std::shared_ptr<Task>& task, int64_t due) LOCKING_REQUIRES(mutex)
    {
        const QueueKey key{due, -task->m_priority, nextSequence++};
        queue.emplace(key, task);
        task->m_queued = true;
        task->m_queuedDue = due;
        task->m_sequence = key.sequence;
        work.notify_one();
    }

    std::shared_ptr<Task> dequeue(Task& task) LOCKING_REQUIRES(mutex)
    {
        const auto it = queue.find(QueueKey{task.m_queuedDue, -task.m_priority, task.m_sequence});
        task.m_queued = false;
        if (it == queue.end())
            return nullptr;
        std::shared_ptr<Task> held = std::move(it->second);
        queue.erase(it);
        return held;
    }

    bool idle() const LOCKING_REQUIRES(mutex) { return running == 0 && (queue.empty() || queue.begin()->first.due == kAsleep); }

    // Marks the task running on this thread; returns the schedule serial seen at the start.
    uint64_t beginRun(Task& task) LOCKING_REQUIRES(mutex)
    {
        task.m_running = true;
        task.m_runThread = std::this_thread::get_id();
        ++running;
        return task.m_scheduleSerial.load();
    }

    // After a run: drop the task (done, cancelled, shut down), queue it at its new schedule, or let
    // it sleep until rescheduled.
    void endRun(const std::shared_ptr<Task>& task, uint64_t serialBefore) LOCKING_REQUIRES(mutex)
    {
        task->m_running = false;
        task->m_runThread = {};
        const bool addedAgain = std::exchange(task->m_addedWhileRunning, false);
        if (shutdown || task->m_cancelled || task->state() == Task::State::Done)
            detach(*task);
        else if (!task->m_queued)
            enqueue(task, addedAgain || task->m_scheduleSerial.load() != serialBefore ? task->m_scheduledRaw.load()
                                                                                       : kAsleep);
    }

    // The run's own reference is gone: the run no longer counts (so waitAll sees the task released).
    void leaveRun() LOCKING_REQUIRES(mutex)
    {
        --running;
        changed.notify_all();
        if (stopWhenIdle && idle())
            work.notify_all();
    }

    void spawnWorkers() LOCKING_REQUIRES(mutex)
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done) {
                if (it->thread.joinable())
                    it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        while (active < target) {
            ++active;
            Worker& worker = workers.emplace_back();
            worker.thread = std::thread([self = shared_from_this(), &worker] { self->workerLoop(worker); });
        }
    }

    void workerLoop(Worker& worker)
    {
        pthread_setname_np(pthread_self(), name.toUtf8().left(15).constData());
        Locking::UniqueLock lock(mutex);
        while (!shutdown && active <= target) {
            if (queue.empty() || queue.begin()->first.due == kAsleep) {
                if (stopWhenIdle && running == 0)
                    break;
                work.wait(lock.native());
                continue;
            }
            const int64_t wait = queue.begin()->first.due - TimeStamp::currentTime().raw();
            if (wait > 0) {
                const auto ns = std::min<int64_t>(wait, TimeStamp::kUnitsPerSecond * 60) * 1000000000
                                / TimeStamp::kUnitsPerSecond;
                work.wait_for(lock.native(), std::chrono::nanoseconds(ns));
                continue;
            }
            std::shared_ptr<Task> task = std::move(queue.begin()->second);
            queue.erase(queue.begin());
            task->m_queued = false;
            const uint64_t serial = beginRun(*task);
            lock.unlock();
            runGuarded(*task);
            lock.lock();
            endRun(task, serial);
            lock.unlock();
            task.reset(); // a last reference released outside the lock
            lock.lock();
            leaveRun();
        }
        --active;
        worker.done = true;
        changed.notify_all();
    }
};

BGThread::BGThread(const QString& name, int threadCount) : d(std::make_shared<BGThreadPrivate>())
{
    d->name = name;
    setThreadCount(threadCount);
}

BGThread::~BGThread()
{
    shutdown();
}

std::shared_ptr<BGThread> BGThread::instance()
{
    static const auto pool = std::make_shared<BGThread>(QStringLiteral("BGThread"), QThread::idealThreadCount());
    return pool;
}

const QString& BGThread::name() const
{
    return d->name;
}

void BGThread::setThreadCount(int n)
{
    Locking::ScopedLock lock(d->mutex);
    if (d->shutdown)
        return;
    d->target = std::max(0, n);
    d->stopWhenIdle = false;
    d->spawnWorkers();
    d->work.notify_all(); // surplus workers leave
}

int BGThread::threadCount() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->target;
}

void BGThread::addTask(std::shared_ptr<Task> task)
{
    if (!task)
        return;
    Locking::UniqueLock lock(d->mutex);
    if (d->shutdown)
        return; // dropped unrun; the caller's reference is the last one it had here
    {
        Locking::ScopedLock poolLock(task->m_poolMutex);
        task->m_pool = weak_from_this();
        task->m_cancelled = false;
    }
    if (task->m_running) {
        task->m_addedWhileRunning = true;
        return;
    }
    if (task->m_queued) {
        if (task->m_queuedDue == kAsleep) {
            auto held = d->dequeue(*task);
            d->enqueue(held, task->m_scheduledRaw.load());
        }
        return;
    }
    d->enqueue(task, task->m_scheduledRaw.load());
    d->spawnWorkers();
}

void BGThread::reschedule(const std::shared_ptr<Task>& task)
{
    if (!task)
        return;
    Locking::ScopedLock lock(d->mutex);
    if (!d->belongsHere(*task, this) || !task->m_queued)
        return; // a running task picks up its new schedule when the run ends
    auto held = d->dequeue(*task);
    d->enqueue(held, task->m_scheduledRaw.load());
}

void BGThread::removeTask(const std::shared_ptr<Task>& task, bool cancel, bool wait)
{
    if (!task)
        return;
    std::shared_ptr<Task> withdrawn;
    Locking::UniqueLock lock(d->mutex);
    if (!d->belongsHere(*task, this))
        return;
    if (task->m_queued) {
        withdrawn = d->dequeue(*task);
        if (!task->m_running)
            BGThreadPrivate::detach(*task);
        d->changed.notify_all();
    }
    if (cancel && task->m_running)
        task->m_cancelled = true;
    if (wait)
        d->changed.wait(lock.native(), [&]() LOCKING_REQUIRES(d->mutex) { return !task->m_running || task->m_runThread == std::this_thread::get_id(); });
}

bool BGThread::runNow(const std::shared_ptr<Task>& task, bool wait)
{
    Locking::UniqueLock lock(d->mutex);
    if (!d->belongsHere(*task, this)) {
        lock.unlock();
        return task->runSolo();
    }
    if (task->m_running) {
        if (wait && task->m_runThread != std::this_thread::get_id())
            d->changed.wait(lock.native(), [&]() LOCKING_REQUIRES(d->mutex) { return !task->m_running; });
        return false;
    }
    std::shared_ptr<Task> held = task->m_queued ? d->dequeue(*task) : task;
    const uint64_t serial = d->beginRun(*task);
    lock.unlock();
    BGThreadPrivate::runGuarded(*task);
    lock.lock();
    d->endRun(task, serial);
    lock.unlock();
    held.reset();
    lock.lock();
    d->leaveRun();
    return true;
}

void BGThread::stopWhenIdle()
{
    Locking::ScopedLock lock(d->mutex);
    d->stopWhenIdle = true;
    d->work.notify_all();
}

void BGThread::waitAll()
{
    Locking::UniqueLock lock(d->mutex);
    d->changed.wait(lock.native(), [this]() LOCKING_REQUIRES(d->mutex) { return d->idle(); });
}

void BGThread::shutdown()
{
    std::vector<std::shared_ptr<Task>> dropped;
    std::vector<std::thread> threads;
    {
        Locking::ScopedLock lock(d->mutex);
        d->shutdown = true;
        d->target = 0;
        for (auto& [key, task] : d->queue) {
            task->m_queued = false;
            if (!task->m_running)
                BGThreadPrivate::detach(*task);
            dropped.push_back(std::move(task));
        }
        d->queue.clear();
        // The worker records stay in d, which each worker keeps alive until it has left.
        for (auto& worker : d->workers)
            if (worker.thread.joinable())
                threads.push_back(std::move(worker.thread));
        d->work.notify_all();
        d->changed.notify_all();
    }
    dropped.clear(); // queued tasks are destroyed unrun, outside the lock
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // released from one of its own tasks: that worker leaves by itself
        else
            thread.join();
    }
}

bool BGThread::isShutdown() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->shutdown;
}

} // namespace Ferrow

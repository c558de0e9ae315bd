#pragma once

#include "ferrow/NotCopyable.h"

#include <QString>

#include <memory>

namespace Ferrow {

class Task;
class BGThreadPrivate;

// A named pool of worker threads running Tasks by scheduled time, then priority (higher first),
// then the order they were added. Must be held by a shared pointer (tasks keep a weak one).
// Thread-safe.
class BGThread : public std::enable_shared_from_this<BGThread>, Patterns::NotCopyable {
public:
    // Starts threadCount workers (0: none until setThreadCount).
    explicit BGThread(const QString& name, int threadCount = 1);
    // shutdown().
    ~BGThread();

    // The process-wide pool "BGThread", with the machine's ideal thread count to begin with.
    static std::shared_ptr<BGThread> instance();

    const QString& name() const;
    // Grows or shrinks the pool to n workers (surplus workers end after their current task).
    void setThreadCount(int n);
    int threadCount() const;

    // Queues the task at its scheduled time (at once by default). A task already queued stays as it
    // is; one that is running is run again afterwards. After shutdown the task is dropped unrun.
    void addTask(std::shared_ptr<Task> task);
    // Moves a queued or sleeping task of this pool to its current scheduled time.
    void reschedule(const std::shared_ptr<Task>& task);
    // Withdraws the task from the queue. cancel: a run in progress is not followed by another.
    // wait: blocks until a run in progress has ended (not when called from that run).
    void removeTask(const std::shared_ptr<Task>& task, bool cancel, bool wait);

    // Lets the workers end whenever nothing is due or running; a later addTask starts them again.
    void stopWhenIdle();
    // Blocks until no task is due or running (sleeping tasks do not count).
    void waitAll();
    // Running tasks finish; queued ones are destroyed unrun; later tasks are dropped. Joins the
    // workers (except the calling one, when called from a task).
    void shutdown();
    bool isShutdown() const;

private:
    friend class Task;
    // Shared with the workers, so a pool released on one of its own threads stays intact until
    // that worker has left.
    std::shared_ptr<BGThreadPrivate> d;

    bool runNow(const std::shared_ptr<Task>& task, bool wait);
};

} // namespace Ferrow

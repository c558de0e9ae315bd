#include "futures/QueuedImmediateExecutor.h"

#include <deque>
#include <exception>

namespace Futures {

namespace {

struct ThreadQueue {
    std::deque<Executor::Func> pending;
    bool running = false;
};

ThreadQueue& threadQueue()
{
    thread_local ThreadQueue queue;
    return queue;
}

} // namespace

QueuedImmediateExecutor& QueuedImmediateExecutor::instance()
{
    static QueuedImmediateExecutor executor;
    return executor;
}

void QueuedImmediateExecutor::add(Func func)
{
    ThreadQueue& queue = threadQueue();
    queue.pending.push_back(std::move(func));
    if (queue.running)
        return;

    // A throwing function does not strand the ones queued behind it: they still run, and the
    // first exception is rethrown once the queue is empty.
    queue.running = true;
    std::exception_ptr firstError;
    while (!queue.pending.empty()) {
        Func next = std::move(queue.pending.front());
        queue.pending.pop_front();
        try {
            next();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    queue.running = false;
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace Futures

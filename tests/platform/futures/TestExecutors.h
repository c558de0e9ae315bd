/*
 * Runs queued functions one at a time on a thread it owns, with mutex_ guarding the queue and both
 * flags. Destruction lets the worker finish what is still queued and then joins it, while close()
 * empties the queue first, so nothing is left to run.
 */
#pragma once

#include "futures/Executor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// A worker thread with a queue, as the system's single-thread executors are. close() makes it
// destroy whatever is queued or added later without running it.
class ThreadExecutor : public Futures::Executor {
public:
    ThreadExecutor() : worker_([this] { loop(); }) {}
    ~ThreadExecutor() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    void add(Func func) override
    {
        adds_.fetch_add(1);
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return; // 'func' is destroyed here, unrun
        }
        queue_.push_back(std::move(func));
        wake_.notify_one();
    }

    void close()
    {
        // Declared before the lock, so the dropped functions are destroyed after the mutex is
        // released and their destructors may call add().
        std::deque<Func> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }

    std::thread::id threadId() const { return worker_.get_id(); }
    int adds() const { return adds_.load(); }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Func next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next();
            // Destroys the function and its captures before the mutex is taken again.
            next = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Func> queue_;
    bool stopping_ = false;
    bool closed_ = false;
    std::atomic<int> adds_{0};
    // Declared last because the thread starts in the constructor and uses the members above at
    // once.
    std::thread worker_;
};

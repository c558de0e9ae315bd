#pragma once

#include "futures/Executor.h"
#include "locking/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace TestSupport {

// A worker thread with a queue, as the system's single-thread executors are: functions run one at a
// time in the order they were added. close() makes it destroy whatever is queued or added later
// without running it; the destructor runs what is still queued, then joins the worker.
class ThreadExecutor : public Futures::Executor {
public:
    ThreadExecutor();
    ~ThreadExecutor() override;

    void add(Func func) override;
    void close();
    bool isOwnThread() const override { return std::this_thread::get_id() == m_worker.get_id(); }

    std::thread::id threadId() const { return m_worker.get_id(); }
    // Every add so far, including those dropped after close().
    int adds() const { return m_adds.load(); }

private:
    void loop();

    Locking::Mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Func> m_queue LOCKING_GUARDED_BY(m_mutex);
    bool m_stopping LOCKING_GUARDED_BY(m_mutex) = false;
    bool m_closed LOCKING_GUARDED_BY(m_mutex) = false;
    std::atomic<int> m_adds{0};
    std::thread m_worker;
};

} // namespace TestSupport

#pragma once

#include "futures/Executor.h"

#include <memory>

namespace Ferrow {

class BGThread;

// A Futures::Executor whose functions run as single-shot tasks on a BGThread pool, concurrently when
// the pool has several workers. After the pool's shutdown, added functions are destroyed unrun.
class BGThreadExecutor : public Futures::Executor {
public:
    explicit BGThreadExecutor(std::shared_ptr<BGThread> pool);
    ~BGThreadExecutor() override;

    // The executor over BGThread::instance().
    static std::shared_ptr<BGThreadExecutor> instance();
    // The executor over a separate 4-thread pool "BGThreadIo" for blocking file and network work.
    static std::shared_ptr<BGThreadExecutor> instanceIo();

    void add(Func func) override;
    const std::shared_ptr<BGThread>& pool() const { return m_pool; }

private:
    std::shared_ptr<BGThread> m_pool;
};

} // namespace Ferrow

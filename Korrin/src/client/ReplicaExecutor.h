#pragma once

#include "core/MainThreadExecutor.h"

#include "ferrow/Mutex.h"

#include <cstdint>
#include <memory>

namespace Korrin {

// The main-thread executor of one replica: its functions wait in a queue of its own, which the connection
// manager's executor runs. When the replica closes, the waiting functions and every later one go to the
// manager's executor, which the replica then no longer keeps: a continuation holding the document
// connection cannot keep the executor it waits in alive once the client has gone. Each handle a future
// holds on it keeps it alive, so that a continuation that ends after the replica still finds it.
// add() and the handles from any thread; close() and the runs on the main thread.
class ReplicaExecutor : public MainThreadExecutor, public std::enable_shared_from_this<ReplicaExecutor>
{
public:
    explicit ReplicaExecutor(std::shared_ptr<MainThreadExecutor> main);

    void add(Func f) override;
    // Hands what waits to the manager's executor and lets it go; later functions follow it there.
    void close();

protected:
    bool keepAliveAcquire() noexcept override;
    void keepAliveRelease() noexcept override;

private:
    // Where a function goes once the replica is closed: the manager's executor while it lives, else the
    // main thread's event loop.
    void handOn(Func f, const std::shared_ptr<MainThreadExecutor>& main);

    Ferrow::Mutex m_mutex;
    std::shared_ptr<MainThreadExecutor> m_main LOCKING_GUARDED_BY(m_mutex); // cleared at close
    std::weak_ptr<MainThreadExecutor> m_mainAfterClose;
    bool m_closed LOCKING_GUARDED_BY(m_mutex) = false;
    bool m_runScheduled LOCKING_GUARDED_BY(m_mutex) = false;
    uint64_t m_handles LOCKING_GUARDED_BY(m_mutex) = 0;
    std::shared_ptr<ReplicaExecutor> m_heldByHandles LOCKING_GUARDED_BY(m_mutex); // while handles exist
};

} // namespace Korrin

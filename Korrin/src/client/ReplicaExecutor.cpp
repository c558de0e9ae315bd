#include "client/ReplicaExecutor.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QCoreApplication>

#include <exception>
#include <utility>
#include <vector>

namespace Korrin {

ReplicaExecutor::ReplicaExecutor(std::shared_ptr<MainThreadExecutor> main)
    : m_main(std::move(main))
    , m_mainAfterClose(m_main)
{
}

void ReplicaExecutor::add(Func f)
{
    std::shared_ptr<MainThreadExecutor> main;
    bool schedule = false;
    {
        Ferrow::MutexLocker lock(m_mutex);
        if (!m_closed) {
            MainThreadExecutor::add(std::move(f));
            schedule = !std::exchange(m_runScheduled, true);
            main = m_main;
        }
    }
    if (f) {
        // Nothing of this executor is touched after the function is handed on: it may hold the last
        // reference to the replica that owns this executor.
        handOn(std::move(f), m_mainAfterClose.lock());
        return;
    }
    if (schedule && main) {
        main->add([weak = weak_from_this()] {
            if (const std::shared_ptr<ReplicaExecutor> self = weak.lock()) {
                {
                    Ferrow::MutexLocker lock(self->m_mutex);
                    self->m_runScheduled = false;
                }
                self->run();
            }
        });
    }
}

void ReplicaExecutor::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    std::shared_ptr<MainThreadExecutor> main;
    {
        Ferrow::MutexLocker lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        main = std::exchange(m_main, nullptr);
    }
    for (Func& f : takeQueued())
        handOn(std::move(f), main);
}

bool ReplicaExecutor::keepAliveAcquire() noexcept
{
    std::shared_ptr<ReplicaExecutor> self = weak_from_this().lock();
    if (!self)
        return false;
    Ferrow::MutexLocker lock(m_mutex);
    if (m_handles++ == 0)
        m_heldByHandles = std::move(self);
    return true;
}

void ReplicaExecutor::keepAliveRelease() noexcept
{
    std::shared_ptr<ReplicaExecutor> last;
    {
        Ferrow::MutexLocker lock(m_mutex);
        if (--m_handles == 0)
            last = std::move(m_heldByHandles);
    }
    // The last handle may end this executor here; nothing of it is touched after.
}

void ReplicaExecutor::handOn(Func f, const std::shared_ptr<MainThreadExecutor>& main)
{
    if (main) {
        main->add(std::move(f));
        return;
    }
    // The manager and its executor are gone: the function still runs on the main thread, from its event
    // loop, as the manager's executor does with what it held when its last reference went elsewhere.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        auto pending = std::make_shared<Func>(std::move(f));
        QMetaObject::invokeMethod(
            application,
            [pending] {
                try {
                    (*pending)();
                } catch (const std::exception& e) {
                    Ferrow::Trace::error("ReplicaExecutor # Exception [%s]", e.what());
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace Korrin

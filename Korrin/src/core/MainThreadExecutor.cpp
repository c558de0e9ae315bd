#include "core/MainThreadExecutor.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QCoreApplication>

#include <exception>
#include <memory>
#include <utility>

namespace Korrin {

MainThreadExecutor::MainThreadExecutor() = default;

MainThreadExecutor::~MainThreadExecutor()
{
    if (Ferrow::ThreadAffinity::isMainThread()) {
        drain();
        return;
    }
    // The last reference went on another thread: a pool task had locked its weak reference to add a result
    // while the owner let go. What is still queued runs all the same, on the main thread, from its event loop.
    auto rest = std::make_shared<std::vector<Func>>();
    {
        Ferrow::MutexLocker lock(m_mutex);
        rest->swap(m_queue);
    }
    if (!rest->empty() && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [rest] { runAll(*rest); }, Qt::QueuedConnection);
}

void MainThreadExecutor::runAll(std::vector<Func>& batch)
{
    for (Func& f : batch) {
        // An escaping exception would otherwise unwind into the Qt event loop and lose the batch.
        try {
            f();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("MainThreadExecutor::run # Exception [%s]", e.what());
        } catch (...) {
            Ferrow::Trace::error("MainThreadExecutor::run # Exception");
        }
    }
}

void MainThreadExecutor::add(Func f)
{
    Ferrow::MutexLocker lock(m_mutex);
    m_queue.push_back(std::move(f));
}

std::vector<MainThreadExecutor::Func> MainThreadExecutor::takeQueued()
{
    std::vector<Func> queued;
    Ferrow::MutexLocker lock(m_mutex);
    queued.swap(m_queue);
    return queued;
}

bool MainThreadExecutor::isOwnThread() const
{
    return Ferrow::ThreadAffinity::isMainThread();
}

uint64_t MainThreadExecutor::run()
{
    // Queued functions touch main-thread objects; run elsewhere they would race with the event loop.
    FERROW_ASSERT_MAIN_THREAD();
    std::vector<Func> batch;
    {
        Ferrow::MutexLocker lock(m_mutex);
        batch.swap(m_queue);
    }
    runAll(batch);
    return batch.size();
}

uint64_t MainThreadExecutor::drain()
{
    uint64_t total = 0;
    while (const uint64_t count = run())
        total += count;
    return total;
}

} // namespace Korrin

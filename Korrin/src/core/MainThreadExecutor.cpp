#include "core/MainThreadExecutor.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <exception>
#include <utility>

namespace Korrin {

MainThreadExecutor::MainThreadExecutor() = default;

MainThreadExecutor::~MainThreadExecutor()
{
    drain();
}

void MainThreadExecutor::add(Func f)
{
    Ferrow::MutexLocker lock(m_mutex);
    m_queue.push_back(std::move(f));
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

#include "server-app/MemoryTrimmer.h"

#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <malloc.h>

#include <algorithm>

namespace BreviaServer {

MemoryTrimmer::MemoryTrimmer(std::chrono::milliseconds interval, size_t thresholdBytes)
    : m_interval(interval)
    , m_threshold(thresholdBytes)
    , m_thread([this] { run(); })
{
}

MemoryTrimmer::~MemoryTrimmer()
{
    {
        Locking::ScopedLock lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MemoryTrimmer::run()
{
    // Free chunks inside the arenas (fordblks) include pages already handed back, so the trigger is a
    // rise over the lowest count seen since the last trim: memory freed since then, still resident.
    size_t lowest = mallinfo2().fordblks;
    Locking::UniqueLock lock(m_mutex);
    while (!m_wake.wait_for(lock.native(), m_interval, [this]() LOCKING_REQUIRES(m_mutex) { return m_stop; })) {
        lock.unlock();
        const size_t held = mallinfo2().fordblks;
        if (held >= lowest + m_threshold) {
            malloc_trim(0);
            lowest = mallinfo2().fordblks;
            Ferrow::Trace::debug("MemoryTrimmer # Returned free memory to the system: %zu MiB were held free", held >> 20);
        } else {
            lowest = std::min(lowest, held);
        }
        lock.lock();
    }
}

} // namespace BreviaServer

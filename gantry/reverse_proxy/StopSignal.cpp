/*
 * Runs stop callbacks once. Both fire() and onFire() decide on m_fired under the mutex, so a
 * watcher is either in the map that fire() takes or run by onFire() itself.
 */
#include "reverse_proxy/StopSignal.h"

#include "locking/ScopedLock.h"

#include <utility>

namespace Gantry {

void StopSignal::fire()
{
    std::map<uint64_t, std::function<void()>> watchers;
    {
        Locking::ScopedLock lock(m_mutex);
        if (m_fired)
            return;
        m_fired = true;
        // Emptying the member lets watchers run unlocked and call remove() freely.
        watchers.swap(m_watchers);
    }
    for (auto& [id, watcher] : watchers)
        watcher();
}

bool StopSignal::fired() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_fired;
}

uint64_t StopSignal::onFire(std::function<void()> watcher)
{
    {
        Locking::ScopedLock lock(m_mutex);
        if (!m_fired) {
            const uint64_t id = m_nextId++;
            m_watchers.emplace(id, std::move(watcher));
            return id;
        }
    }
    watcher();
    // Ids start at 1, so remove(0) matches nothing.
    return 0;
}

void StopSignal::remove(uint64_t id)
{
    Locking::ScopedLock lock(m_mutex);
    m_watchers.erase(id);
}

} // namespace Gantry

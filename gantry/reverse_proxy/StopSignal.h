#pragma once

#include "locking/Mutex.h"

#include <cstdint>
#include <functional>
#include <map>

namespace Gantry {

// The stop signal of one run of the proxy: fired once, it calls every watcher registered so far,
// and a watcher registered later at once. Watchers run outside the lock, on the firing thread.
class StopSignal
{
public:
    void fire();
    bool fired() const;
    // Returns an id for remove(); a watcher added after the fire runs before this returns.
    uint64_t onFire(std::function<void()> watcher);
    void remove(uint64_t id);

private:
    mutable Locking::Mutex m_mutex;
    bool m_fired LOCKING_GUARDED_BY(m_mutex) = false;
    uint64_t m_nextId LOCKING_GUARDED_BY(m_mutex) = 1;
    std::map<uint64_t, std::function<void()>> m_watchers LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry

/*
 * Keeps a process-wide table of tick functions and a flag for manual time. Subscribers add a
 * function and remove it by the id they got; a tick calls the functions registered at that moment.
 * The flag is atomic and is read without the table's mutex.
 */
#include "restapi_frontend/KeepAliveClock.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <atomic>
#include <map>
#include <vector>

namespace Gantry {

namespace {

struct ClockState
{
    std::atomic<bool> manual{false};
    Locking::Mutex mutex;
    // Counts up from 1, so 0 is not handed out as an id.
    uint64_t nextId LOCKING_GUARDED_BY(mutex) = 1;
    std::map<uint64_t, std::function<void()>> timers LOCKING_GUARDED_BY(mutex);
};

ClockState& state()
{
    static ClockState s;
    return s;
}

} // namespace

bool KeepAliveClock::manual()
{
    return state().manual.load();
}

void KeepAliveClock::setManual(bool manual)
{
    state().manual.store(manual);
}

void KeepAliveClock::tick()
{
    // The functions are copied and then called without the lock, so one that calls add() or
    // remove() does not deadlock. A function removed after the copy is still called by this tick.
    std::vector<std::function<void()>> timers;
    {
        Locking::ScopedLock lock(state().mutex);
        for (const auto& [id, f] : state().timers)
            timers.push_back(f);
    }
    for (const auto& f : timers)
        f();
}

uint64_t KeepAliveClock::add(std::function<void()> onTick)
{
    Locking::ScopedLock lock(state().mutex);
    const uint64_t id = state().nextId++;
    state().timers.emplace(id, std::move(onTick));
    return id;
}

void KeepAliveClock::remove(uint64_t id)
{
    Locking::ScopedLock lock(state().mutex);
    state().timers.erase(id);
}

size_t KeepAliveClock::registered()
{
    Locking::ScopedLock lock(state().mutex);
    return state().timers.size();
}

} // namespace Gantry

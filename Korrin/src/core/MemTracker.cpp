/*
 * Keeps one process-wide table of live-object counts by type name, behind one mutex. Constructing
 * or copying a tracker adds one to its name's count, and destroying it takes one away. The static
 * queries read the same table under the same lock.
 */
#include "core/MemTracker.h"

#include "ferrow/Mutex.h"
#include "ferrow/Trace.h"

#include <map>

namespace Korrin {

namespace {

struct Counters {
    Ferrow::Mutex mutex;
    std::map<QByteArray, int> counts LOCKING_GUARDED_BY(mutex); // QByteArray orders by bytes
};

Counters& counters()
{
    // Made on first use: a tracker with static lifetime finishes its construction after the
    // table's, so the table outlives it.
    static Counters instance;
    return instance;
}

// Counts one object in; the name returned shares the bytes of the entry's key, so a tracker holds no bytes of
// its own (every connection holds several trackers).
QByteArray countIn(const QByteArray& typeName)
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    const auto entry = c.counts.try_emplace(typeName, 0).first;
    ++entry->second;
    return entry->first;
}

} // namespace

MemTracker::MemTracker(const QByteArray& typeName)
    : m_typeName(countIn(typeName))
{
}

// A copy is one more live object and counts itself in; a defaulted copy would take away two for
// one added.
MemTracker::MemTracker(const MemTracker& other)
    : m_typeName(countIn(other.m_typeName))
{
}

MemTracker::~MemTracker()
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    auto it = c.counts.find(m_typeName);
    if (it == c.counts.end()) {
        Ferrow::Trace::fatal("MemTracker::~MemTracker # Internal error with %s", m_typeName.constData());
        return;
    }
    --it->second;
}

int MemTracker::objectTypeCount(const QByteArray& typeName)
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    auto it = c.counts.find(typeName);
    return it == c.counts.end() ? 0 : it->second;
}

int MemTracker::totalObjectCount()
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    int total = 0;
    for (const auto& entry : c.counts)
        total += entry.second;
    return total;
}

void MemTracker::listRemainingObjects()
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    for (const auto& entry : c.counts) {
        // Entries are never removed, so a type whose objects are all gone stays listed at 0.
        if (entry.second != 0)
            Ferrow::Trace::warning("MemTracker::listRemainingObjects # %s : %d", entry.first.constData(),
                                   entry.second);
    }
}

} // namespace Korrin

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
    static Counters instance;
    return instance;
}

void countIn(const QByteArray& typeName)
{
    Counters& c = counters();
    Ferrow::MutexLocker lock(c.mutex);
    ++c.counts[typeName];
}

} // namespace

MemTracker::MemTracker(const QByteArray& typeName)
    : m_typeName(typeName)
{
    countIn(m_typeName);
}

MemTracker::MemTracker(const MemTracker& other)
    : m_typeName(other.m_typeName)
{
    countIn(m_typeName);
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
        if (entry.second != 0)
            Ferrow::Trace::warning("MemTracker::listRemainingObjects # %s : %d", entry.first.constData(),
                                   entry.second);
    }
}

} // namespace Korrin

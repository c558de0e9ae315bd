#pragma once

#include <atomic>

namespace Calloway {

// The use counter that the idle-model collector consults: a model raises it when it starts an
// asynchronous operation and lowers it when that operation ends, and is never collected meanwhile.
class GarbageCollectable {
public:
    virtual ~GarbageCollectable() = default;

    virtual void gcAddRef() { m_useCount.fetch_add(1, std::memory_order_relaxed); }
    // A model class may demand more before it lets the collector drop it.
    virtual bool isGcAllowed() const { return m_useCount.load(std::memory_order_relaxed) <= 0; }
    virtual void gcRelease() { m_useCount.fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<int> m_useCount{0};
};

} // namespace Calloway

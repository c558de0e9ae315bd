#pragma once

#include "ostrel/AttributeEvent.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Ostrel {

// The listeners of a container attribute, each with a mask of event types. Ids are per list, from 1,
// never reused (0 means none). Calls are synchronous on the sending thread; a listener may add or remove
// listeners while it runs: a removed one is not called any more, an added one from the next send on.
// Belongs to the thread that owns the attribute; no locks.
class AttributeEventListenerList
{
public:
    using Listener = std::function<void(const AttributeEvent&)>;

    uint64_t addListener(uint32_t mask, Listener function);
    // Unknown or already removed ids are ignored.
    void removeListener(uint64_t id);
    // Calls, in registration order, every listener whose mask holds the type.
    void send(AttributeEvent::Type type, int index);

    // Listeners that are registered and not removed.
    int size() const;

private:
    struct Entry
    {
        uint64_t id;
        uint32_t mask;
        Listener function;
        bool active;
    };

    void eraseInactive();

    std::vector<Entry> m_entries;
    uint64_t m_nextId = 1;
    int m_sendDepth = 0;
};

} // namespace Ostrel

#include "ostrel/AttributeEventListenerList.h"

#include <algorithm>

namespace Ostrel {

uint64_t AttributeEventListenerList::addListener(uint32_t mask, Listener function)
{
    const uint64_t id = m_nextId++;
    m_entries.push_back(Entry{id, mask, std::move(function), true});
    return id;
}

void AttributeEventListenerList::removeListener(uint64_t id)
{
    for (Entry& entry : m_entries) {
        if (entry.id == id)
            entry.active = false;
    }
    eraseInactive();
}

void AttributeEventListenerList::send(AttributeEvent::Type type, int index)
{
    const AttributeEvent event{type, index};
    // Entries added by a listener lie behind the end taken here; indexes stay valid while the vector grows.
    const size_t end = m_entries.size();
    ++m_sendDepth;
    for (size_t i = 0; i < end; ++i) {
        if (!m_entries[i].active || !(m_entries[i].mask & type))
            continue;
        // A copy, so that the function survives its own removal and a reallocation while it runs.
        const Listener function = m_entries[i].function;
        function(event);
    }
    --m_sendDepth;
    eraseInactive();
}

int AttributeEventListenerList::size() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.active; }));
}

void AttributeEventListenerList::eraseInactive()
{
    // Entries are erased only outside every send, so that the running loops keep their positions.
    if (m_sendDepth > 0)
        return;
    std::erase_if(m_entries, [](const Entry& e) { return !e.active; });
}

} // namespace Ostrel

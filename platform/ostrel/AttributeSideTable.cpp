/*
 * Files, finds and removes one pointer per attribute, locking the mutex in each call. The entries
 * are plain pointers that the table does not delete, so replacing or removing one does not free
 * it.
 */
#include "ostrel/AttributeSideTable.h"

#include "locking/ScopedLock.h"

namespace Ostrel {

void* AttributeSideTable::find(const Attribute* attribute) const
{
    Locking::ScopedLock lock(m_mutex);
    const auto it = m_entries.find(attribute);
    return it == m_entries.end() ? nullptr : it->second;
}

void AttributeSideTable::set(const Attribute* attribute, void* entry)
{
    Locking::ScopedLock lock(m_mutex);
    if (entry)
        m_entries.insert_or_assign(attribute, entry);
    else
        m_entries.erase(attribute);
}

void* AttributeSideTable::take(const Attribute* attribute)
{
    Locking::ScopedLock lock(m_mutex);
    // Lookup and erase share one lock, so two threads cannot both take the same entry.
    const auto it = m_entries.find(attribute);
    if (it == m_entries.end())
        return nullptr;
    void* const entry = it->second;
    m_entries.erase(it);
    return entry;
}

} // namespace Ostrel

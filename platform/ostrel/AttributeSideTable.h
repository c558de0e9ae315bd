#pragma once

#include "locking/Mutex.h"

#include <unordered_map>

namespace Ostrel {

class Attribute;

// One pointer for each attribute that has a rare extra (a transition's record, a block of priority
// layers), kept apart so that every other attribute carries only a flag instead of a pointer. Locked:
// attributes of several threads may file theirs at once; each entry is used by the thread that owns its
// attribute. Meant to live for the whole process, so that attributes of static objects can still reach it
// at exit.
class AttributeSideTable
{
public:
    // The attribute's pointer, or null.
    void* find(const Attribute* attribute) const;
    // Files the pointer under the attribute, replacing one it had; null removes the entry.
    void set(const Attribute* attribute, void* entry);
    // Removes and returns the attribute's pointer, null when it has none.
    void* take(const Attribute* attribute);

private:
    mutable Locking::Mutex m_mutex;
    std::unordered_map<const Attribute*, void*> m_entries LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Ostrel

#include "ostrel/TransitionLinks.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <unordered_map>

namespace Ostrel {

namespace {

struct Links
{
    Locking::Mutex mutex;
    std::unordered_map<const Attribute*, void*> animations LOCKING_GUARDED_BY(mutex);
};

// Never destroyed: animation records held by static managers unlink themselves at exit.
Links& links()
{
    static Links* const table = new Links;
    return *table;
}

} // namespace

void* TransitionLinks::find(const Attribute* attribute)
{
    Links& table = links();
    Locking::ScopedLock lock(table.mutex);
    const auto it = table.animations.find(attribute);
    return it == table.animations.end() ? nullptr : it->second;
}

void TransitionLinks::set(const Attribute* attribute, void* animation)
{
    Links& table = links();
    Locking::ScopedLock lock(table.mutex);
    if (animation)
        table.animations.insert_or_assign(attribute, animation);
    else
        table.animations.erase(attribute);
}

} // namespace Ostrel

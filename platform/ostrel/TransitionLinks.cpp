#include "ostrel/TransitionLinks.h"

#include "ostrel/AttributeSideTable.h"

namespace Ostrel {

namespace {

// Never destroyed: animation records held by static managers unlink themselves at exit.
AttributeSideTable& links()
{
    static AttributeSideTable* const table = new AttributeSideTable;
    return *table;
}

} // namespace

void* TransitionLinks::find(const Attribute* attribute)
{
    return links().find(attribute);
}

void TransitionLinks::set(const Attribute* attribute, void* animation)
{
    links().set(attribute, animation);
}

} // namespace Ostrel

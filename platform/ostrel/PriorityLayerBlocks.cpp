#include "ostrel/PriorityLayerBlocks.h"

#include "ostrel/AttributeSideTable.h"

namespace Ostrel {

namespace {

// Never destroyed: attributes of static objects give their blocks back at exit.
AttributeSideTable& blocks()
{
    static AttributeSideTable* const table = new AttributeSideTable;
    return *table;
}

} // namespace

void* PriorityLayerBlocks::find(const Attribute* attribute)
{
    return blocks().find(attribute);
}

void PriorityLayerBlocks::add(const Attribute* attribute, void* block)
{
    blocks().set(attribute, block);
}

void* PriorityLayerBlocks::take(const Attribute* attribute)
{
    return blocks().take(attribute);
}

} // namespace Ostrel

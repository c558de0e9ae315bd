#include "ostrel/PriorityLayerBlocks.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <unordered_map>

namespace Ostrel {

namespace {

struct Blocks
{
    Locking::Mutex mutex;
    std::unordered_map<const Attribute*, void*> blocks LOCKING_GUARDED_BY(mutex);
};

// Never destroyed: attributes of static objects give their blocks back at exit.
Blocks& table()
{
    static Blocks* const blocks = new Blocks;
    return *blocks;
}

} // namespace

void* PriorityLayerBlocks::find(const Attribute* attribute)
{
    Blocks& blocks = table();
    Locking::ScopedLock lock(blocks.mutex);
    const auto it = blocks.blocks.find(attribute);
    return it == blocks.blocks.end() ? nullptr : it->second;
}

void PriorityLayerBlocks::add(const Attribute* attribute, void* block)
{
    Blocks& blocks = table();
    Locking::ScopedLock lock(blocks.mutex);
    blocks.blocks.emplace(attribute, block);
}

void* PriorityLayerBlocks::take(const Attribute* attribute)
{
    Blocks& blocks = table();
    Locking::ScopedLock lock(blocks.mutex);
    const auto it = blocks.blocks.find(attribute);
    if (it == blocks.blocks.end())
        return nullptr;
    void* const block = it->second;
    blocks.blocks.erase(it);
    return block;
}

} // namespace Ostrel

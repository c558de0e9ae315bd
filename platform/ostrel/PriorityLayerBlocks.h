#pragma once

namespace Ostrel {

class Attribute;

// The block of the two priority layers (LOW_PRIORITY, HIGH_PRIORITY) of each typed attribute that ever wrote
// one. Few attributes do, so the block is found here instead of through a pointer in every attribute, which
// carries only a flag; the attribute owns its block and takes it back when it goes. Locked: attributes of
// several threads may add theirs at once; each block is used by the thread that owns its attribute.
class PriorityLayerBlocks
{
public:
    // The attribute's block, or null.
    static void* find(const Attribute* attribute);
    // Files the block under the attribute, which has none yet.
    static void add(const Attribute* attribute, void* block);
    // Removes and returns the attribute's block (null when it has none); the caller deletes it.
    static void* take(const Attribute* attribute);
};

} // namespace Ostrel

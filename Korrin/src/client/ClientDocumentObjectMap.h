#pragma once

#include "client/ClientAttributeMap.h"
#include "core/NodeItemMap.h"

#include <cstdint>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class AttributeMonitor;
class NodeMonitor;

// The identifier maps of one replica: node monitors by local id, wire ids, guid and name, attribute
// monitors by attribute object and wire ids, and the replica's write id counter (first value 1; nodes and
// attributes share it). Main thread only.
struct ClientDocumentObjectMap
{
    using NodeMap = NodeItemMap<NodeMonitor, int64_t>;
    using AttributeMap = ClientAttributeMap;

    uint32_t allocateWriteId() { return nextWriteId++; }
    void clear()
    {
        nodes.clear();
        attributes.clear();
    }
    // Forgets the write ids from first up to, not including, last; the objects stay known by their other ids.
    void clear(uint32_t first, uint32_t last)
    {
        for (uint32_t id = first; id < last; ++id) {
            attributes.forgetWriteId(id);
            nodes.forgetWriteId(id);
        }
    }

    NodeMap nodes;
    AttributeMap attributes;
    uint32_t nextWriteId = 1;
};

} // namespace Korrin

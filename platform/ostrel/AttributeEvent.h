#pragma once

#include <cstdint>

namespace Ostrel {

// One event of a container attribute: what happened and to which element position.
class AttributeEvent
{
public:
    // Event types; listeners register for a mask (an OR) of them.
    enum Type : uint32_t {
        DESTROYED = 1, // the container is being destroyed (index 0)
        REPLACED = 2,  // the whole list was replaced (index 0)
        INSERTED = 8,  // an element was inserted at index
        ERASED = 16,   // the element that was at index was erased
        CHANGED = 32,  // the element at index was changed
    };

    // The four kinds a synchronising listener follows: replaced, inserted, erased and changed.
    static constexpr uint32_t kContentMask = REPLACED | INSERTED | ERASED | CHANGED;
    // Every kind except the destruction.
    static constexpr uint32_t kAllButDestroyedMask = 0xfffffffeu;

    Type type;
    int index;
};

} // namespace Ostrel

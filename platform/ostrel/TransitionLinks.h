#pragma once

namespace Ostrel {

class Attribute;

// The animation record of each attribute that has a transition. Few attributes ever have one, so the link
// is kept here instead of a pointer in every attribute, which carries only a flag. Locked: attributes of
// several threads may link at once; each link is used by the thread that owns its attribute.
class TransitionLinks
{
public:
    // The record linked to the attribute, or null.
    static void* find(const Attribute* attribute);
    // Links the record to the attribute; null unlinks it.
    static void set(const Attribute* attribute, void* animation);
};

} // namespace Ostrel

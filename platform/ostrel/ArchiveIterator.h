#pragma once

#include "ostrel/ArchiveElement.h"

namespace Ostrel {

// Walks the children of an archive element in order, in the style of Java iterators:
// while (it.hasNext()) { ArchiveElement e = it.next(); ... }
class ArchiveIterator
{
public:
    ArchiveIterator() = default;
    explicit ArchiveIterator(ArchiveElement parent);

    bool hasNext() const;
    // The next child; a null element once the children are exhausted.
    ArchiveElement next();

private:
    ArchiveElement m_parent;
    int m_index = 0;
};

} // namespace Ostrel

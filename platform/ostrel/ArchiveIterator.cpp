/*
 * Steps an index through one element's children, reading the count anew on each call, so children
 * appended during the walk are visited too.
 */
#include "ostrel/ArchiveIterator.h"

namespace Ostrel {

ArchiveIterator::ArchiveIterator(ArchiveElement parent) : m_parent(std::move(parent)) {}

bool ArchiveIterator::hasNext() const
{
    return m_index < m_parent.childCount();
}

ArchiveElement ArchiveIterator::next()
{
    if (!hasNext())
        return {};
    return m_parent.child(m_index++);
}

} // namespace Ostrel

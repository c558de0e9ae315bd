/*
 * Creates elements and tests whether a layer's bit is set in the options.
 */
#include "ostrel/Archive.h"

namespace Ostrel {

bool Archive::wantsLayer(int layer) const
{
    // The range is tested before the shift, as a negative shift count is undefined. Options 4
    // accept layer 2 alone.
    return layer >= 0 && layer <= 3 && (m_options & (1 << layer)) != 0;
}

ArchiveElement Archive::createElement(const QString& tag) const
{
    if (tag.isEmpty())
        return {};
    return ArchiveElement(tag);
}

} // namespace Ostrel

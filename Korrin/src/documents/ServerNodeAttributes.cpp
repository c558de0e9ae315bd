/*
 * Searches, replaces and removes one node's attributes by linear scans over a single vector,
 * comparing each attribute's own name. The searches return addresses inside that vector, so a
 * later put or take can leave them dangling.
 */
#include "documents/ServerNodeAttributes.h"

namespace Korrin {

const std::shared_ptr<ServerAttribute>* ServerNodeAttributes::find(const QByteArray& name) const
{
    for (const std::shared_ptr<ServerAttribute>& attribute : m_pointers) {
        if (attribute->name() == name)
            return &attribute;
    }
    return nullptr;
}

const std::shared_ptr<ServerAttribute>* ServerNodeAttributes::findOwner(const ServerAttribute* attribute) const
{
    for (const std::shared_ptr<ServerAttribute>& own : m_pointers) {
        if (own.get() == attribute)
            return &own;
    }
    return nullptr;
}

void ServerNodeAttributes::put(const std::shared_ptr<ServerAttribute>& attribute)
{
    for (std::shared_ptr<ServerAttribute>& own : m_pointers) {
        if (own->name() == attribute->name()) {
            own = attribute;
            return;
        }
    }
    // With 10 entries in a capacity of 10, room is asked for 11; from 32 entries on, push_back
    // picks the growth itself.
    if (m_pointers.size() == m_pointers.capacity() && m_pointers.size() < kGrowByOneUpTo)
        m_pointers.reserve(m_pointers.size() + 1);
    m_pointers.push_back(attribute);
}

bool ServerNodeAttributes::take(const QByteArray& name)
{
    for (auto it = m_pointers.begin(); it != m_pointers.end(); ++it) {
        if ((*it)->name() == name) {
            // Skips moving the last entry onto itself. Taking a from a, b, c leaves c, b.
            if (it + 1 != m_pointers.end())
                *it = std::move(m_pointers.back());
            m_pointers.pop_back();
            return true;
        }
    }
    return false;
}

} // namespace Korrin

#include "documents/AttributeNameTable.h"

#include <QHash>

#include <array>
#include <functional>

namespace Korrin {

AttributeNameTable& AttributeNameTable::instance()
{
    static AttributeNameTable table;
    return table;
}

const ServerAttributeKey* AttributeNameTable::key(const QByteArray& name, uint32_t typeId,
                                                  const Brisko::TypeRegistry* registry)
{
    if (name.size() > kLongestName)
        return nullptr;
    // The keys this thread found last, by a hash of what names them: a store loading a canvas asks for the
    // same few keys for every node, and these it finds without the lock (the table keeps its keys for the
    // life of the process, so a remembered key stays valid).
    thread_local std::array<const ServerAttributeKey*, kRecentKeys> recent{};
    const size_t slot = (qHash(name, uint(typeId)) ^ std::hash<const void*>()(registry)) % kRecentKeys;
    if (const ServerAttributeKey* known = recent[slot];
        known && known->typeId == typeId && known->registry == registry && known->name == name)
        return known;
    const ServerAttributeKey* found = lockedKey(name, typeId, registry);
    if (found)
        recent[slot] = found;
    return found;
}

const ServerAttributeKey* AttributeNameTable::lockedKey(const QByteArray& name, uint32_t typeId,
                                                        const Brisko::TypeRegistry* registry)
{
    // The looked-up key shares the caller's name; only a kept key copies it.
    ServerAttributeKey wanted{name, typeId, registry};
    Ferrow::MutexLocker lock(m_mutex);
    if (const auto it = m_keys.find(wanted); it != m_keys.end())
        return &*it;
    if (m_keys.size() >= size_t(kCapacity))
        return nullptr;
    // A copy of its own, so that the table never holds a caller's raw data.
    wanted.name = QByteArray(name.constData(), name.size());
    return &*m_keys.insert(std::move(wanted)).first;
}

} // namespace Korrin

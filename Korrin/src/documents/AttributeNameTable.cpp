#include "documents/AttributeNameTable.h"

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

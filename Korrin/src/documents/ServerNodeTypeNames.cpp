#include "documents/ServerNodeTypeNames.h"

namespace Korrin {

ServerNodeTypeNames& ServerNodeTypeNames::instance()
{
    static ServerNodeTypeNames table;
    return table;
}

QByteArray ServerNodeTypeNames::shared(const QByteArray& typeName)
{
    if (typeName.isEmpty() || typeName.size() > kLongestName)
        return typeName;
    Ferrow::MutexLocker lock(m_mutex);
    if (const auto it = m_names.find(typeName); it != m_names.end())
        return *it;
    if (m_names.size() >= size_t(kCapacity))
        return typeName;
    // A copy of its own, so that the table never holds a caller's raw data.
    return *m_names.insert(QByteArray(typeName.constData(), typeName.size())).first;
}

} // namespace Korrin

#include "documents/AttributeNameTable.h"

namespace Korrin {

AttributeNameTable& AttributeNameTable::instance()
{
    static AttributeNameTable table;
    return table;
}

QByteArray AttributeNameTable::intern(const QByteArray& name)
{
    if (name.size() > kLongestName)
        return name;
    Ferrow::MutexLocker lock(m_mutex);
    if (const auto it = m_names.constFind(name); it != m_names.constEnd())
        return *it;
    if (m_names.size() >= kCapacity)
        return name;
    // A copy of its own, so that the table never holds a caller's raw data.
    QByteArray kept(name.constData(), name.size());
    m_names.insert(kept);
    return kept;
}

} // namespace Korrin

#include "accounts/CanvasIdSet.h"

#include <algorithm>

namespace Korrin {

CanvasIdSet::CanvasIdSet(std::initializer_list<QByteArray> ids)
{
    for (const QByteArray& id : ids)
        insert(id);
}

CanvasIdSet::CanvasIdSet(const QSet<QByteArray>& ids)
{
    m_ids.reserve(ids.size());
    for (const QByteArray& id : ids)
        m_ids.append(id);
    std::sort(m_ids.begin(), m_ids.end());
}

bool CanvasIdSet::contains(const QByteArray& id) const
{
    return std::binary_search(m_ids.cbegin(), m_ids.cend(), id);
}

bool CanvasIdSet::insert(const QByteArray& id)
{
    const auto at = std::lower_bound(m_ids.cbegin(), m_ids.cend(), id);
    if (at != m_ids.cend() && *at == id)
        return false;
    // Grown by exactly one: ids arrive rarely and the array is kept for the link's life.
    const int index = int(at - m_ids.cbegin());
    QVector<QByteArray> grown;
    grown.reserve(m_ids.size() + 1);
    for (int i = 0; i < index; ++i)
        grown.append(m_ids.at(i));
    grown.append(id);
    for (int i = index; i < m_ids.size(); ++i)
        grown.append(m_ids.at(i));
    m_ids.swap(grown);
    return true;
}

} // namespace Korrin

/*
 * Keeps one record per id and mirrors it in sorted sets of (time, id) pairs, one over everything
 * and one per group. Changes go through insert and erase, which keep these and the grouped count
 * in step.
 */
#include "reverse_proxy/ExpiryIndex.h"

namespace Gantry {

void ExpiryIndex::insert(const std::string& id, TimePoint expiresAt, const std::string& group)
{
    // Otherwise the pair with the old time would stay behind and expire the id early.
    erase(id);
    m_places.emplace(id, Place{expiresAt, group});
    m_order.emplace(expiresAt, id);
    if (!group.empty()) {
        m_groups[group].emplace(expiresAt, id);
        ++m_grouped;
    }
}

void ExpiryIndex::erase(const std::string& id)
{
    const auto it = m_places.find(id);
    if (it == m_places.end())
        return;
    // The sets find an entry only by its exact stored time; the id tells equal times apart.
    const Entry entry{it->second.expiresAt, id};
    m_order.erase(entry);
    if (const auto group = m_groups.find(it->second.group); group != m_groups.end()) {
        group->second.erase(entry);
        --m_grouped;
        // Empty groups are dropped, so oldestOf may read begin() unchecked.
        if (group->second.empty())
            m_groups.erase(group);
    }
    m_places.erase(it);
}

std::vector<std::string> ExpiryIndex::takeExpired(TimePoint now)
{
    std::vector<std::string> expired;
    // An id expiring exactly at now stays.
    while (!m_order.empty() && m_order.begin()->first < now) {
        expired.push_back(m_order.begin()->second);
        erase(expired.back());
    }
    return expired;
}

size_t ExpiryIndex::groupSize(const std::string& group) const
{
    const auto it = m_groups.find(group);
    return it == m_groups.end() ? 0 : it->second.size();
}

std::optional<std::string> ExpiryIndex::oldestOf(const std::string& group) const
{
    const auto it = m_groups.find(group);
    if (it == m_groups.end())
        return std::nullopt;
    return it->second.begin()->second;
}

} // namespace Gantry

#pragma once

#include <QByteArray>
#include <QHashFunctions>

#include <boost/container/flat_map.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace Korrin {

// Values by GUID for one subscriber, laid out for the size it has: up to kSmallSize entries in one sorted
// array of exactly the room they need (the open-addressing table never holds fewer than 30 slots, several
// times the dozen entries of a small canvas), more in the open-addressing table. Not thread-safe.
template <typename Value>
class ServerGuidIndex
{
public:
    static constexpr size_t kSmallSize = 32;

    size_t size() const { return m_large ? m_large->size() : m_small.size(); }
    bool empty() const { return size() == 0; }

    // The value of the GUID, or null.
    const Value* find(const QByteArray& guid) const
    {
        if (m_large) {
            const auto found = m_large->find(guid);
            return found == m_large->end() ? nullptr : &found->second;
        }
        const auto found = m_small.find(guid);
        return found == m_small.end() ? nullptr : &found->second;
    }

    void insertOrAssign(const QByteArray& guid, Value value)
    {
        if (!m_large && m_small.size() >= kSmallSize && !m_small.contains(guid))
            becomeLarge(kSmallSize + 1);
        if (m_large)
            m_large->insert_or_assign(guid, std::move(value));
        else
            m_small.insert_or_assign(guid, std::move(value));
    }

    // Removes the GUID's entry when keep(value) is false; true when it was removed.
    template <typename Keep>
    bool eraseUnless(const QByteArray& guid, Keep&& keep)
    {
        if (m_large) {
            const auto found = m_large->find(guid);
            if (found == m_large->end() || keep(found->second))
                return false;
            m_large->erase(found);
            return true;
        }
        const auto found = m_small.find(guid);
        if (found == m_small.end() || keep(found->second))
            return false;
        m_small.erase(found);
        return true;
    }

    // Makes room for count entries in all.
    void reserve(size_t count)
    {
        if (!m_large && count > kSmallSize)
            becomeLarge(count);
        if (m_large)
            m_large->reserve(count);
        else
            m_small.reserve(count);
    }

    // True when the table is close to its next rehash: many receivers of one document fill theirs in step
    // and would otherwise all rehash within the same change. The sorted array never rehashes.
    bool nearGrowth() const { return m_large && m_large->size() >= 16 && m_large->size() * 16 >= m_large->max_load() * 15; }
    void growAhead()
    {
        if (nearGrowth())
            m_large->reserve(2 * m_large->size());
    }

    // Empties the index and gives back its room.
    void clear()
    {
        m_large.reset();
        Small().swap(m_small);
    }

private:
    struct Hash
    {
        size_t operator()(const QByteArray& guid) const { return qHash(guid); }
    };
    using Small = boost::container::flat_map<QByteArray, Value>;
    using Large = boost::unordered_flat_map<QByteArray, Value, Hash>;

    void becomeLarge(size_t count)
    {
        auto large = std::make_unique<Large>();
        large->reserve(count);
        for (auto& [guid, value] : m_small)
            large->emplace(guid, std::move(value));
        Small().swap(m_small);
        m_large = std::move(large);
    }

    Small m_small;
    std::unique_ptr<Large> m_large;
};

} // namespace Korrin

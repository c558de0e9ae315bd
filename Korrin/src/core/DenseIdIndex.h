#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korrin {

// Values by a wire id that a peer mostly hands out from its own counter: ids near the count of entries
// live in a plain array indexed by the id (no key, no hash), the few others in a hash table. A peer that
// sends a huge id therefore costs one table entry, not a huge array. Value() marks a free array place, so
// it is never stored. Not thread safe.
template <typename Value>
class DenseIdIndex
{
public:
    std::optional<Value> find(uint32_t id) const
    {
        if (id < m_dense.size() && m_dense[id] != Value())
            return m_dense[id];
        if (const auto it = m_sparse.find(id); it != m_sparse.end())
            return it->second;
        return std::nullopt;
    }

    // Binds the id to the value, replacing what it had.
    void set(uint32_t id, const Value& value)
    {
        if (id < m_dense.size() && m_dense[id] != Value()) {
            m_dense[id] = value;
            return;
        }
        if (const auto it = m_sparse.find(id); it != m_sparse.end()) {
            it->second = value;
            return;
        }
        ++m_size;
        if (id >= m_dense.size() && id < denseLimit()) {
            // Grows by half at least, so that a peer counting up causes few copies; the room is reserved
            // first, as a resize alone would double it.
            const size_t grown = std::min(std::max<size_t>(size_t(id) + 1, m_dense.size() + m_dense.size() / 2),
                                          denseLimit());
            m_dense.reserve(grown);
            m_dense.resize(grown);
        }
        if (id < m_dense.size())
            m_dense[id] = value;
        else
            m_sparse.emplace(id, value);
    }

    // Unbinds the id when it leads to the value; true when it did.
    bool eraseIf(uint32_t id, const Value& value)
    {
        if (id < m_dense.size() && m_dense[id] == value && value != Value()) {
            m_dense[id] = Value();
            --m_size;
            shrinkWhenEmpty();
            return true;
        }
        const auto it = m_sparse.find(id);
        if (it == m_sparse.end() || it->second != value)
            return false;
        m_sparse.erase(it);
        --m_size;
        shrinkWhenEmpty();
        return true;
    }

    size_t size() const { return m_size; }
    // The ids the array covers.
    size_t denseCapacity() const { return m_dense.size(); }

    void clear()
    {
        m_dense = {};
        m_sparse = {};
        m_size = 0;
    }

    // Calls visit(id, value) for every bound id, in no particular order.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (size_t id = 0; id < m_dense.size(); ++id) {
            if (m_dense[id] != Value())
                visit(uint32_t(id), m_dense[id]);
        }
        for (const auto& [id, value] : m_sparse)
            visit(id, value);
    }

private:
    // The array covers ids up to twice the entries (and a short first stretch), so that its free places
    // cost at most about one value per entry.
    size_t denseLimit() const { return 2 * m_size + 64; }
    void shrinkWhenEmpty()
    {
        if (m_size == 0)
            clear();
    }

    std::vector<Value> m_dense;
    boost::unordered_flat_map<uint32_t, Value> m_sparse;
    size_t m_size = 0;
};

} // namespace Korrin

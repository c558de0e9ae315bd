#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Ferrow {

// A small map kept as a vector of (key, value) pairs in insertion order, looked up linearly.
// Pairs are never reordered; erasing keeps the order of the rest.
template <typename K, typename V>
class ArrayMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // The value of the first pair with an equal key; appends (key, V()) when there is none.
    V& operator[](const K& key)
    {
        const auto it = find(key);
        if (it != m_pairs.end())
            return it->second;
        m_pairs.emplace_back(key, V());
        return m_pairs.back().second;
    }

    iterator find(const K& key)
    {
        for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it)
            if (it->first == key)
                return it;
        return m_pairs.end();
    }
    const_iterator find(const K& key) const { return const_cast<ArrayMap*>(this)->find(key); }
    bool contains(const K& key) const { return find(key) != m_pairs.end(); }
    // The value for key, or def when absent; adds nothing.
    V value(const K& key, const V& def = V()) const
    {
        const auto it = find(key);
        return it == m_pairs.end() ? def : it->second;
    }
    // Replaces the value of an existing key or appends the pair.
    void insert(const K& key, V value) { (*this)[key] = std::move(value); }
    // Removes the first pair with that key; false when there was none.
    bool remove(const K& key)
    {
        const auto it = find(key);
        if (it == m_pairs.end())
            return false;
        m_pairs.erase(it);
        return true;
    }
    iterator erase(const_iterator it) { return m_pairs.erase(it); }
    void clear() { m_pairs.clear(); }
    void reserve(size_t count) { m_pairs.reserve(count); }

    size_t size() const { return m_pairs.size(); }
    bool empty() const { return m_pairs.empty(); }
    iterator begin() { return m_pairs.begin(); }
    iterator end() { return m_pairs.end(); }
    const_iterator begin() const { return m_pairs.begin(); }
    const_iterator end() const { return m_pairs.end(); }

private:
    std::vector<value_type> m_pairs;
};

} // namespace Ferrow

#pragma once

#include "ferrow/NotCopyable.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Ferrow {

// A vector that stays walkable while it is changed: walks use registered ConstIterators, which
// inserts and erases keep pointing at the right place. Single-threaded; no lock.
template <typename E>
class ReentrantVector : Patterns::NotCopyable {
public:
    // An index into a ReentrantVector, registered with it for its whole life.
    class ConstIterator : Patterns::NotCopyable {
    public:
        ConstIterator(ReentrantVector& vector, uint64_t index) : m_vector(&vector), m_index(index)
        {
            vector.m_iterators.push_back(this);
        }
        ~ConstIterator()
        {
            if (m_vector)
                m_vector->removeIterator(this);
        }

        // Null once the vector has been destroyed or the iterator removed.
        ReentrantVector* vector() const { return m_vector; }
        uint64_t index() const { return m_index; }
        // The element at index was erased while this iterator stood on it.
        bool removed() const { return m_removed; }
        // Clears a removed flag without moving, else moves to the next index.
        void step()
        {
            if (m_removed)
                m_removed = false;
            else
                ++m_index;
        }
        bool operator==(const ConstIterator& o) const { return m_index == o.m_index; }

    private:
        friend class ReentrantVector;
        ReentrantVector* m_vector;
        uint64_t m_index;
        bool m_removed = false;
    };

    ReentrantVector() = default;
    ~ReentrantVector()
    {
        for (ConstIterator* it : m_iterators)
            it->m_vector = nullptr;
        m_iterators.clear();
    }

    size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    E& operator[](size_t i) { return m_elements[i]; }
    const E& operator[](size_t i) const { return m_elements[i]; }
    E& back() { return m_elements.back(); }

    // Iterators at or past index move up by one.
    E& insert(size_t index, E element)
    {
        m_elements.insert(m_elements.begin() + index, std::move(element));
        for (ConstIterator* it : m_iterators)
            if (it->m_index >= index)
                ++it->m_index;
        return m_elements[index];
    }
    E& push_back(E element) { return insert(m_elements.size(), std::move(element)); }

    // Later elements move down (order kept); iterators past index move down by one and one standing
    // on it is flagged removed.
    void erase(size_t index)
    {
        std::move(m_elements.begin() + index + 1, m_elements.end(), m_elements.begin() + index);
        m_elements.pop_back();
        for (ConstIterator* it : m_iterators) {
            if (it->m_index > index)
                --it->m_index;
            else if (it->m_index == index)
                it->m_removed = true;
        }
    }

    void removeIterator(ConstIterator* iterator)
    {
        m_iterators.erase(std::remove(m_iterators.begin(), m_iterators.end(), iterator), m_iterators.end());
        iterator->m_vector = nullptr;
    }

    // Plain access for walks that do not change the vector.
    typename std::vector<E>::iterator begin() { return m_elements.begin(); }
    typename std::vector<E>::iterator end() { return m_elements.end(); }
    typename std::vector<E>::const_iterator begin() const { return m_elements.begin(); }
    typename std::vector<E>::const_iterator end() const { return m_elements.end(); }

private:
    std::vector<E> m_elements;
    std::vector<ConstIterator*> m_iterators;
};

} // namespace Ferrow

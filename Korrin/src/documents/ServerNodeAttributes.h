#pragma once

#include "documents/ServerAttribute.h"

#include <QByteArray>

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace Korrin {

// The attributes of one server node, in the order the node keeps them. Each entry is the owning pointer
// alone (16 bytes): the name is the attribute's own, read from its shared key, so a note's ten attributes
// cost one pointer pair each instead of a pointer pair and a name. Entries read as (name, attribute) pairs.
class ServerNodeAttributes
{
public:
    using Pointers = std::vector<std::shared_ptr<ServerAttribute>>;
    using Entry = std::pair<const QByteArray&, const std::shared_ptr<ServerAttribute>&>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = Entry;
        // What operator-> gives: the entry, kept alive for the member access.
        struct pointer
        {
            Entry entry;
            const Entry* operator->() const { return &entry; }
        };

        const_iterator() = default;
        explicit const_iterator(Pointers::const_iterator at) : m_at(at) {}

        Entry operator*() const { return {(*m_at)->name(), *m_at}; }
        pointer operator->() const { return {**this}; }
        Entry operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() { ++m_at; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_at; return was; }
        const_iterator& operator--() { --m_at; return *this; }
        const_iterator operator--(int) { const_iterator was = *this; --m_at; return was; }
        const_iterator& operator+=(difference_type n) { m_at += n; return *this; }
        const_iterator& operator-=(difference_type n) { m_at -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.m_at != b.m_at; }
        friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.m_at < b.m_at; }

    private:
        Pointers::const_iterator m_at;
    };
    using iterator = const_iterator;

    size_t size() const { return m_pointers.size(); }
    bool empty() const { return m_pointers.empty(); }
    size_t capacity() const { return m_pointers.capacity(); }
    const_iterator begin() const { return const_iterator(m_pointers.begin()); }
    const_iterator end() const { return const_iterator(m_pointers.end()); }
    Entry operator[](size_t index) const { return {m_pointers[index]->name(), m_pointers[index]}; }
    Entry front() const { return (*this)[0]; }
    Entry back() const { return (*this)[m_pointers.size() - 1]; }

    // The owning pointers alone, in the same order.
    const Pointers& pointers() const { return m_pointers; }

    // The attribute of that name, or null.
    const std::shared_ptr<ServerAttribute>* find(const QByteArray& name) const;
    // Whether the attribute is one of these (by address).
    const std::shared_ptr<ServerAttribute>* findOwner(const ServerAttribute* attribute) const;

    void reserve(size_t count) { m_pointers.reserve(count); }
    // Puts the attribute in the place of the one of its name, or after the last one. Short lists grow by one
    // entry at a time, so that a node keeps room for the attributes it has rather than for twice as many.
    void put(const std::shared_ptr<ServerAttribute>& attribute);
    // Takes out the attribute of that name; the last one takes its place. False when there is none.
    bool take(const QByteArray& name);

private:
    // The list grows one entry at a time up to this size, doubling beyond.
    static constexpr size_t kGrowByOneUpTo = 32;

    Pointers m_pointers;
};

} // namespace Korrin

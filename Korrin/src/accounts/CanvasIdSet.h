#pragma once

#include <QByteArray>
#include <QSet>
#include <QVector>

#include <initializer_list>

namespace Korrin {

// A set of canvas ids kept as a sorted array: a user reaches one or a few canvases through share links,
// so an array searched by halving holds them in a fraction of a hash table's room. Copies share the
// array until one of them changes.
class CanvasIdSet
{
public:
    CanvasIdSet() = default;
    CanvasIdSet(std::initializer_list<QByteArray> ids);
    // The same ids as a hash set holds them.
    CanvasIdSet(const QSet<QByteArray>& ids);

    bool contains(const QByteArray& id) const;
    // Adds the id; false when it was there already.
    bool insert(const QByteArray& id);
    int size() const { return m_ids.size(); }
    bool isEmpty() const { return m_ids.isEmpty(); }
    // The ids in ascending byte order.
    QVector<QByteArray>::const_iterator begin() const { return m_ids.cbegin(); }
    QVector<QByteArray>::const_iterator end() const { return m_ids.cend(); }

    friend bool operator==(const CanvasIdSet& a, const CanvasIdSet& b) { return a.m_ids == b.m_ids; }
    friend bool operator!=(const CanvasIdSet& a, const CanvasIdSet& b) { return !(a == b); }

private:
    QVector<QByteArray> m_ids;
};

} // namespace Korrin

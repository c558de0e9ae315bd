#pragma once

#include <boost/container_hash/hash.hpp>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korrin {

// The callbacks that observers defer to the end of the transaction being performed, keyed by owner and
// id; shared by every replica of one connection manager, which owns it. Main thread only.
class ClientTransactionEnds
{
public:
    // Bracket one transaction's actions; the outermost leave runs the deferred callbacks in registration order.
    void enter() { ++m_acting; }
    void leave();

    // Runs the callback at the end of the transaction being performed, or at once when none is; a second
    // registration under the same owner and id replaces the first in its place.
    void onTransactionEnd(const void* owner, int id, std::function<void()> callback);
    void clearTransactionEndCallback(const void* owner, int id);
    void clearTransactionEndCallback(const void* owner);
    bool hasTransaction(const void* owner, int id) const;

private:
    using Key = std::pair<const void*, int>;

    struct Item
    {
        Key key;
        std::function<void()> callback;
        bool cleared = false;
    };

    void clearItem(Item& item);

    // In registration order; a cleared callback stays in place, marked, until the transaction ends.
    std::vector<Item> m_items;
    // Where each owner's and id's pending callback is in m_items, so that a transaction that brings in
    // thousands of nodes does not search the list for each one.
    std::unordered_map<Key, size_t, boost::hash<Key>> m_positions;
    int m_acting = 0;
};

} // namespace Korrin

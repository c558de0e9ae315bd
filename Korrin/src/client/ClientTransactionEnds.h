#pragma once

#include <functional>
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
    struct Item
    {
        const void* owner;
        int id;
        std::function<void()> callback;
    };

    std::vector<Item> m_items;
    int m_acting = 0;
};

} // namespace Korrin

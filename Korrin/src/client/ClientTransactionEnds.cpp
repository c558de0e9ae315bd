/*
 * Holds callbacks back while a transaction is being performed and runs them when the nesting count
 * m_acting returns to 0. The list m_items keeps the order and m_positions maps each key to its
 * index there, so the two have to change together.
 */
#include "client/ClientTransactionEnds.h"

#include "ferrow/ThreadAffinity.h"

#include <utility>

namespace Korrin {

void ClientTransactionEnds::leave()
{
    FERROW_ASSERT_MAIN_THREAD();
    // After two enter calls the first leave only lowers the count to 1; the second reaches 0 and
    // goes on.
    if (--m_acting != 0 || m_items.empty())
        return;
    // The members are emptied before the first callback runs, and with m_acting at 0 a callback
    // that calls onTransactionEnd gets its new callback run at once.
    std::vector<Item> items = std::exchange(m_items, {});
    m_positions.clear();
    for (Item& item : items) {
        if (!item.cleared)
            item.callback();
    }
}

void ClientTransactionEnds::onTransactionEnd(const void* owner, int id, std::function<void()> callback)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_acting == 0) {
        if (!callback)
            throw std::bad_function_call();
        callback();
        return;
    }
    const Key key{owner, id};
    // The size before push_back is the index the new item will get: with two items in the list, a
    // new key maps to 2.
    const auto [position, added] = m_positions.try_emplace(key, m_items.size());
    if (added)
        m_items.push_back({key, std::move(callback)});
    else
        m_items[position->second].callback = std::move(callback);
}

void ClientTransactionEnds::clearItem(Item& item)
{
    // Erasing the item would shift the later ones and make their indices in m_positions wrong. A
    // later registration under the same key gets a new place at the end.
    item.cleared = true;
    item.callback = nullptr;
    m_positions.erase(item.key);
}

void ClientTransactionEnds::clearTransactionEndCallback(const void* owner, int id)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto position = m_positions.find(Key{owner, id});
    if (position != m_positions.end())
        clearItem(m_items[position->second]);
}

void ClientTransactionEnds::clearTransactionEndCallback(const void* owner)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (Item& item : m_items) {
        if (!item.cleared && item.key.first == owner)
            clearItem(item);
    }
}

bool ClientTransactionEnds::hasTransaction(const void* owner, int id) const
{
    return m_positions.count(Key{owner, id}) != 0;
}

} // namespace Korrin

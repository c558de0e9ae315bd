#include "client/ClientTransactionEnds.h"

#include "ferrow/ThreadAffinity.h"

#include <algorithm>
#include <utility>

namespace Korrin {

void ClientTransactionEnds::leave()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (--m_acting != 0 || m_items.empty())
        return;
    std::vector<Item> items = std::exchange(m_items, {});
    for (Item& item : items)
        item.callback();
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
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const Item& item) { return item.owner == owner && item.id == id; });
    if (it != m_items.end())
        it->callback = std::move(callback);
    else
        m_items.push_back({owner, id, std::move(callback)});
}

void ClientTransactionEnds::clearTransactionEndCallback(const void* owner, int id)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::erase_if(m_items, [&](const Item& item) { return item.owner == owner && item.id == id; });
}

void ClientTransactionEnds::clearTransactionEndCallback(const void* owner)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::erase_if(m_items, [&](const Item& item) { return item.owner == owner; });
}

bool ClientTransactionEnds::hasTransaction(const void* owner, int id) const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const Item& item) { return item.owner == owner && item.id == id; });
}

} // namespace Korrin

#include "client/ClientTransaction.h"

#include "client/ClientNodeSyncAction.h"
#include "client/DocumentConnectionInternal.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageTransactionResponse.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace Korrin {

namespace {

struct TransactionItem
{
    const void* owner;
    int id;
    std::function<void()> callback;
};

// Shared by every replica; main thread only, except the two counters.
std::vector<TransactionItem> s_items;
int s_acting = 0;
std::atomic<uint32_t> s_count{0};
std::atomic<uint64_t> s_actionCount{0};

// Runs the deferred callbacks once the outermost end finishes, in registration order.
void leaveEnd()
{
    if (--s_acting != 0 || s_items.empty())
        return;
    std::vector<TransactionItem> items = std::exchange(s_items, {});
    for (TransactionItem& item : items)
        item.callback();
}

} // namespace

ClientTransaction::ClientTransaction(DocumentConnectionInternal& replica)
    : m_replica(replica)
{
}

ClientTransaction::~ClientTransaction() = default;

void ClientTransaction::begin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_transactionId != 0)
        throw std::invalid_argument("ClientTransaction::begin # Already in transaction");
    if (transactionId == 0)
        throw std::invalid_argument("ClientTransaction::begin # Empty ID");
    m_transactionId = transactionId;
}

void ClientTransaction::end(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_transactionId == 0 || m_transactionId != transactionId)
        throw std::invalid_argument("ClientTransaction::end # Invalid ID");
    ++s_acting;
    m_performing = true;
    try {
        while (!m_actions.empty()) {
            const std::shared_ptr<ClientNodeSyncAction> action = std::move(m_actions.front());
            m_actions.erase(m_actions.begin());
            action->performDocumentSync(m_replica);
            ++s_actionCount;
        }
    } catch (...) {
        // A failed action closes the transaction, so that the replica takes the server's next changes, and
        // the replica fetches the document again: the actions left out would leave it behind the server.
        m_actions.clear();
        m_transactionId = 0;
        leaveEnd();
        m_performing = false;
        m_replica.refetchDocument();
        throw;
    }
    ++s_count;
    m_transactionId = 0;
    leaveEnd();
    m_performing = false;
}

void ClientTransaction::commit(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto response = std::make_shared<MessageTransactionResponse>();
    response->status = MessageTransactionResponse::Failed;
    response->transactionId = std::exchange(m_transactionId, 0);
    const ActionList actions = std::exchange(m_actions, {});
    if (transactionId != response->transactionId || response->transactionId == 0) {
        response->status = MessageTransactionResponse::Refused;
        response->errorCode = MessageTransactionResponse::MismatchingTransactionId;
        response->errorText = QStringLiteral("Invalid transaction ID");
        m_replica.sendMessageImpl(response);
        return;
    }
    ClientTransactionState state(m_replica);
    const bool valid = response->handleErrors([&] {
        for (const auto& action : actions)
            action->validate(m_replica, state);
        state.validateOperations(m_replica);
    });
    if (!valid) {
        response->status = MessageTransactionResponse::Refused;
        m_replica.sendMessageImpl(response);
        return;
    }
    const bool applied = response->handleErrors([&] {
        for (const auto& action : actions)
            action->performInTransaction(m_replica, state);
    });
    response->status = applied ? MessageTransactionResponse::Success : MessageTransactionResponse::Failed;
    m_replica.sendMessageImpl(response);
}

bool ClientTransaction::affectbyCurrentTransaction(AttributeMonitorSimple& monitor) const
{
    return std::any_of(m_actions.begin(), m_actions.end(),
                       [&](const auto& action) { return action->affects(m_replica, monitor); });
}

void ClientTransaction::onTransactionEnd(const void* owner, int id, std::function<void()> callback)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (s_acting == 0) {
        if (!callback)
            throw std::bad_function_call();
        callback();
        return;
    }
    const auto it = std::find_if(s_items.begin(), s_items.end(),
                                 [&](const TransactionItem& item) { return item.owner == owner && item.id == id; });
    if (it != s_items.end())
        it->callback = std::move(callback);
    else
        s_items.push_back({owner, id, std::move(callback)});
}

void ClientTransaction::clearTransactionEndCallback(const void* owner, int id)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::erase_if(s_items, [&](const TransactionItem& item) { return item.owner == owner && item.id == id; });
}

void ClientTransaction::clearTransactionEndCallback(const void* owner)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::erase_if(s_items, [&](const TransactionItem& item) { return item.owner == owner; });
}

bool ClientTransaction::hasTransaction(const void* owner, int id)
{
    return std::any_of(s_items.begin(), s_items.end(),
                       [&](const TransactionItem& item) { return item.owner == owner && item.id == id; });
}

uint32_t ClientTransaction::transactionCount()
{
    return s_count.load();
}

uint64_t ClientTransaction::actionCount()
{
    return s_actionCount.load();
}

} // namespace Korrin

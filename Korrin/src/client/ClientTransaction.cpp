/*
 * Runs the transactions of one replica: begin stores a nonzero id that marks the transaction open,
 * actions queue up, and either end or commit consumes the queue. The two differ in how they report
 * trouble: end throws to its caller, while commit sends the server a response with a status. Only
 * end brackets its work in the shared ClientTransactionEnds and adds to the process-wide counters.
 */
#include "client/ClientTransaction.h"

#include "client/ClientNodeSyncAction.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnectionInternal.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageTransactionResponse.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace Korrin {

namespace {

// Process-wide statistics; atomic, so that any thread may read them.
std::atomic<uint32_t> s_count{0};
std::atomic<uint64_t> s_actionCount{0};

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
    // The local shared_ptr keeps the object alive until leave has run, whatever the actions do.
    const std::shared_ptr<ClientTransactionEnds> ends = m_replica.sharedTransactionEnds();
    ends->enter();
    m_performing = true;
    try {
        while (!m_actions.empty()) {
            // Taken out of the queue before it runs, so m_actions holds just the actions still to
            // come. With A, B and C queued, affectbyCurrentTransaction looks only at C while B is
            // performed.
            const std::shared_ptr<ClientNodeSyncAction> action = std::move(m_actions.front());
            m_actions.pop_front();
            action->performDocumentSync(m_replica);
            // Counted per action, unlike s_count: if the third of five actions throws, this has
            // risen by 2 and s_count not at all.
            ++s_actionCount;
        }
    } catch (...) {
        // A failed action closes the transaction, so that the replica takes the server's next changes, and
        // the replica fetches the document again: the actions left out would leave it behind the server.
        m_actions.clear();
        m_transactionId = 0;
        ends->leave();
        m_performing = false;
        m_replica.refetchDocument();
        throw;
    }
    ++s_count;
    // Cleared before leave runs the deferred callbacks, so they see isOpen() false while
    // isPerforming() is still true.
    m_transactionId = 0;
    ends->leave();
    m_performing = false;
}

void ClientTransaction::commit(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto response = std::make_shared<MessageTransactionResponse>();
    response->status = MessageTransactionResponse::Failed;
    // Id and actions are taken out first, so the transaction is closed on each path below. If 7 is
    // open and commit(9) arrives, the answer is Refused, carries id 7, and the queued actions are
    // dropped.
    response->transactionId = std::exchange(m_transactionId, 0);
    const ActionList actions = std::exchange(m_actions, {});
    // The test for 0 catches commit(0) with nothing open, where the two ids would match.
    if (transactionId != response->transactionId || response->transactionId == 0) {
        response->status = MessageTransactionResponse::Refused;
        response->errorCode = MessageTransactionResponse::MismatchingTransactionId;
        response->errorText = QStringLiteral("Invalid transaction ID");
        m_replica.sendMessageImpl(response);
        return;
    }
    ClientTransactionState state(m_replica);
    // Every action is validated before the first is performed, so Refused means that applying
    // never began, whereas Failed means that it did.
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

uint32_t ClientTransaction::transactionCount()
{
    return s_count.load();
}

uint64_t ClientTransaction::actionCount()
{
    return s_actionCount.load();
}

} // namespace Korrin

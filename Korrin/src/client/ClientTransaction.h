#pragma once

#include <cstdint>
#include <deque>
#include <memory>

namespace Korrin {

class AttributeMonitorSimple;
class ClientNodeSyncAction;
class DocumentConnectionInternal;

// The transaction the server is sending to one replica: the actions between its begin and end, collected
// in arrival order and performed together at the end, or validated and applied with an answer when the
// server asks for a commit. Observers defer work to the end of the transaction being performed through
// the manager's ClientTransactionEnds. Main thread only.
class ClientTransaction
{
public:
    // Taken from the front as they are performed, while the actions still to come stay visible.
    using ActionList = std::deque<std::shared_ptr<ClientNodeSyncAction>>;

    explicit ClientTransaction(DocumentConnectionInternal& replica);
    ~ClientTransaction();

    // Throws std::invalid_argument when one is open already or the id is 0.
    void begin(uint64_t transactionId);
    // Performs the collected actions in order; throws std::invalid_argument for an id other than the open one.
    void end(uint64_t transactionId);
    // Validates and applies the collected actions and answers the server with a transaction response.
    void commit(uint64_t transactionId);
    bool affectbyCurrentTransaction(AttributeMonitorSimple& monitor) const;

    void addAction(std::shared_ptr<ClientNodeSyncAction> action) { m_actions.push_back(std::move(action)); }
    const ActionList& actions() const { return m_actions; }
    uint64_t transactionId() const { return m_transactionId; }
    bool isOpen() const { return m_transactionId != 0; }
    bool isPerforming() const { return m_performing; }

    // Transactions finished and actions performed by end since the start of the process.
    static uint32_t transactionCount();
    static uint64_t actionCount();

private:
    DocumentConnectionInternal& m_replica;
    ActionList m_actions;
    uint64_t m_transactionId = 0;
    bool m_performing = false;
};

// What one commit's actions share while they are validated and applied.
class ClientTransactionState
{
public:
    explicit ClientTransactionState(DocumentConnectionInternal& replica)
        : m_replica(replica)
    {
    }

    // Runs after every action has been validated.
    void validateOperations(DocumentConnectionInternal&) {}
    DocumentConnectionInternal& replica() const { return m_replica; }

private:
    DocumentConnectionInternal& m_replica;
};

} // namespace Korrin

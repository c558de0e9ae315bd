#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

class MessageTransactionResponse;
class ServerDocumentConnection;
class ServerNodeSyncAction;
class ServerTransactionState;

// The transaction that one client has open on one document: the actions collected between begin and end,
// then applied without checks (end) or validated, applied or forwarded to the document's creator and
// answered (commit). Owned by its document connection, which it never outlives. Qt main thread only.
class ServerTransaction
{
public:
    using Passwords = QHash<QByteArray, QString>;
    using ActionList = std::vector<std::shared_ptr<ServerNodeSyncAction>>;

    explicit ServerTransaction(ServerDocumentConnection& connection);
    ~ServerTransaction();
    ServerTransaction(const ServerTransaction&) = delete;
    ServerTransaction& operator=(const ServerTransaction&) = delete;

    // Opens the transaction; std::invalid_argument when one is open or the id is 0.
    void begin(uint64_t transactionId);
    // Applies the queued actions without the commit's answer and closes the transaction.
    void end(uint64_t transactionId);
    // Validates, applies or forwards, answers the caller and closes the transaction.
    void commit(uint64_t transactionId, const Passwords& passwords);

    bool validateCommit(uint64_t transactionId, const Passwords& passwords, MessageTransactionResponse& response);
    bool validateForward(const std::shared_ptr<ServerDocumentConnection>& creator,
                         MessageTransactionResponse& response);
    bool performCommit(uint64_t transactionId, MessageTransactionResponse& response);

    // Both send nothing when the caller has gone.
    static void replySuccessToCaller(uint64_t transactionId, const std::shared_ptr<ServerDocumentConnection>& caller);
    static void replyErrorToCaller(uint64_t transactionId, const std::shared_ptr<ServerDocumentConnection>& caller,
                                   const MessageTransactionResponse& response);

    // Drops the queued actions and the state; no transaction is open afterwards.
    void reset();

    // Appends an action received while the transaction is open.
    void addAction(const std::shared_ptr<ServerNodeSyncAction>& action);

    uint64_t id() const { return m_id; }
    bool isOpen() const { return m_id != 0; }
    const ActionList& actions() const { return m_actions; }
    const std::shared_ptr<ServerTransactionState>& state() const { return m_state; }

    // Transactions finished by end, and the actions they applied, since the process started.
    static uint32_t transactionCount();
    static uint64_t actionCount();

    // For tests only: while set, every commit applied here fails just before it applies the action of this
    // index (in the order the actions are applied), as an action that throws while applying would.
    static void setApplyFailureForTests(std::optional<size_t> actionIndex);

private:
    // Applies the actions to the muted document and takes them back, also when one throws: the throw is
    // the commit's failure, and nothing was sent or stored.
    void tryApply(const ActionList& actions, ServerTransactionState& state);

    ServerDocumentConnection& m_connection;
    ActionList m_actions;
    uint64_t m_id = 0;
    std::shared_ptr<ServerTransactionState> m_state;

    static std::atomic<uint32_t> s_count;
    static std::atomic<uint64_t> s_actionCount;
};

} // namespace Korrin

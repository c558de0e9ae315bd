/*
 * Collects the actions a client sends during a transaction, then plays them against the document
 * between transactionBegin and transactionEnd. The end path performs them directly; the commit
 * path validates them against a planned state, then either applies them here or passes them on to
 * the connection that created the document. A nonzero m_id marks the transaction as open, and
 * m_state carries the plan from validation into application. Each return from commit goes through
 * reset, and a reply to the caller comes first except after a successful forward, where the answer
 * is still awaited.
 */
#include "sync/ServerTransaction.h"

#include "sync/ServerActionNodeHostChange.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncAction.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "documents/DocumentStorage.h"
#include "documents/ServerDocument.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/ProtocolVersion.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QScopeGuard>

#include <stdexcept>
#include <string>

namespace Korrin {

// Atomic because transactionCount and actionCount read them without the main-thread check that
// end, their writer, makes. The commit path leaves both untouched.
std::atomic<uint32_t> ServerTransaction::s_count{0};
std::atomic<uint64_t> ServerTransaction::s_actionCount{0};

namespace {

// Null when the document has no creator or the creator is not a ServerDocumentConnection. The
// shared pointer keeps the connection alive while the caller works with it.
std::shared_ptr<ServerDocumentConnection> creatorOf(const ServerDocument& document)
{
    auto* creator = dynamic_cast<ServerDocumentConnection*>(document.findCreator());
    return creator ? creator->shared_from_this() : nullptr;
}

// Returned by reference, so that the test setter and tryApply work on the same value.
std::optional<size_t>& applyFailureForTests()
{
    static std::optional<size_t> index;
    return index;
}

// Builds a whole new response; assigning it to an existing one also replaces a status set earlier.
MessageTransactionResponse refusal(int32_t code, const char* text)
{
    MessageTransactionResponse response;
    response.status = MessageTransactionResponse::Refused;
    response.errorCode = code;
    response.errorText = QString::fromUtf8(text);
    return response;
}

} // namespace

ServerTransaction::ServerTransaction(ServerDocumentConnection& connection)
    : m_connection(connection)
{
}

ServerTransaction::~ServerTransaction() = default;

void ServerTransaction::begin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_id != 0)
        throw std::invalid_argument("ServerTransaction::begin # Already in transaction");
    // 0 in m_id means that no transaction is open, so an id of 0 would leave the transaction
    // looking closed.
    if (transactionId == 0)
        throw std::invalid_argument("ServerTransaction::begin # Empty ID");
    m_id = transactionId;
}

void ServerTransaction::end(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The second test matters when nothing is open: m_id is then 0, and an id of 0 would match it.
    if (transactionId != m_id || m_id == 0)
        throw std::invalid_argument("ServerTransaction::end # Invalid ID");
    ServerDocument& document = *m_connection.document();
    // Documents that demand transactions get the commit's checks also without commit; a refusal applies nothing.
    if (document.demandsTransactions()) {
        MessageTransactionResponse response;
        // No reply goes out on this path, so a refusal is just traced. Validation may replace
        // m_actions, which is why the list is copied further down and not before this call.
        if (!validateCommit(m_id, {}, response)) {
            Ferrow::Trace::warning("ServerTransaction::end # Refused: %s", qPrintable(response.errorText));
            reset();
            return;
        }
        // The state served the checks alone; performDocumentSync is not handed one.
        m_state.reset();
    }
    // Reads m_id at the time of the call, so reset has to come after the closing frame(false), on
    // the failure path too.
    const auto frame = [&](bool begin) {
        document.runOnBehalfOf(&m_connection,
                               [&] { begin ? document.transactionBegin(m_id) : document.transactionEnd(m_id); });
    };
    frame(true);
    // The end goes wherever the begin went, even when an action throws; the transaction is closed either way.
    // A copy, so that nothing an action sets off can change the list being walked.
    const ActionList actions = m_actions;
    try {
        for (const auto& action : actions) {
            action->performDocumentSync(m_connection);
            // Counts each action as it completes. If the second of three throws, this has gone up
            // by 1 and s_count stays as it was.
            ++s_actionCount;
        }
    } catch (...) {
        frame(false);
        reset();
        throw;
    }
    frame(false);
    ++s_count;
    reset();
}

// On success m_state is marked validated and m_actions holds the list to perform, which may differ
// from the one received. On failure response holds the refusal, and the caller is left to reset
// the transaction.
bool ServerTransaction::validateCommit(uint64_t transactionId, const Passwords& passwords,
                                       MessageTransactionResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (transactionId != m_id || m_id == 0) {
        response = refusal(MessageTransactionResponse::MismatchingTransactionId, "Invalid transaction ID");
        return false;
    }
    // A detach that a later action needs done is replaced by the node's next move, and the commit validated
    // again: each round brings one detach or more forward, so there are at most as many rounds as actions.
    for (size_t round = 0;; ++round) {
        // A new state for each round, because the placements planned for the previous action list
        // do not fit the rewritten one.
        m_state = std::make_shared<ServerTransactionState>(m_connection, passwords);
        const bool valid = response.handleErrors([this] {
            for (const auto& action : m_actions)
                action->validate(m_connection, *m_state);
            m_state->validateOperations(m_connection);
        });
        if (!valid) {
            response.status = MessageTransactionResponse::Refused;
            return false;
        }
        if (!m_state->hasNeededDetaches())
            break;
        // With 2 actions the list may be rewritten after rounds 0 and 1; if round 2 still finds a
        // needed detach, the commit is refused. Throwing inside handleErrors fills the response
        // the same way as a failed check.
        if (round == m_actions.size()) {
            response.handleErrors([] { throw std::invalid_argument("Reparenting to no parent not allowed"); });
            response.status = MessageTransactionResponse::Refused;
            return false;
        }
        // Needs the state of the round just finished, since its needed detaches are keyed by the
        // actions of the present list.
        m_actions = ServerActionNodeHostChange::moveStraightWhereNeeded(m_actions, *m_state);
    }
    // From here on the state's tree lookups read the document instead of the plan, so this must
    // follow the last check and precede the first action performed.
    m_state->markValidated();
    return true;
}

// Needs the m_state left by a successful validateCommit. The status in response is left to the
// caller.
bool ServerTransaction::validateForward(const std::shared_ptr<ServerDocumentConnection>& creator,
                                        MessageTransactionResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    return response.handleErrors([&] {
        for (const auto& action : m_actions)
            action->validateForward(m_connection, *creator, *m_state);
    });
}

// The id is the caller's own for a commit applied here and a newly allocated one for a forwarded
// commit. Returns false with the error in response when the trial, the begin, an action or the end
// fails.
bool ServerTransaction::performCommit(uint64_t transactionId, MessageTransactionResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    ServerDocument& document = *m_connection.document();
    // Held locally, so that a reset or a new action set off while performing cannot take the state
    // away or change the list being walked.
    const std::shared_ptr<ServerTransactionState> state = m_state;
    const bool forward = state->forward();
    const ActionList actions = m_actions;
    // Tried first on the muted document and taken back: a commit that fails there changed nothing, and nobody
    // heard of it. One that passes is applied again, heard by every subscriber and the store.
    if (!forward && !response.handleErrors([&] { tryApply(actions, *state); }))
        return false;
    if (!response.handleErrors([&] { document.transactionBegin(transactionId, forward); }))
        return false;
    const bool performed = response.handleErrors([&] {
        if (!forward) {
            // What the actions store is written as one unit, also when one of them throws.
            const std::shared_ptr<DocumentStorage> storage = document.documentStorage();
            // A document without storage is performed without a write group. The local pointer
            // makes the guard below close the group on the same storage that opened it.
            if (storage)
                storage->beginWriteGroup();
            const auto sendWrites = qScopeGuard([&storage] {
                if (storage)
                    storage->endWriteGroup();
            });
            for (const auto& action : actions)
                action->performInTransaction(m_connection, *state);
            // Still inside the write group, so what the listeners store belongs to the same unit,
            // and a listener that throws fails the commit. The trial run does not raise them.
            state->raiseCommitted();
            return;
        }
        const std::shared_ptr<ServerDocumentConnection> creator = creatorOf(document);
        if (!creator)
            throw std::logic_error("Validating connection not found");
        for (const auto& action : actions)
            action->forward(m_connection, *creator, *state);
    });
    // The end follows the begin also after a failed action; the first failure is the one reported.
    MessageTransactionResponse endResponse;
    const bool ended = endResponse.handleErrors([&] { document.transactionEnd(transactionId, forward); });
    // The end's error is taken over only if the actions themselves succeeded. The status is left
    // as it was set before the call.
    if (performed && !ended) {
        response.errorCode = endResponse.errorCode;
        response.errorText = endResponse.errorText;
    }
    return performed && ended;
}

void ServerTransaction::tryApply(const ActionList& actions, ServerTransactionState& state)
{
    ServerDocument& document = *m_connection.document();
    ServerTransactionUndo undo(m_connection);
    // The earlier setting is put back afterwards, so a document that was already muted stays
    // muted.
    const bool wasMuted = document.isMuted();
    state.setUndo(&undo);
    document.setMuted(true);
    // Runs after success as well as after a throw. The undo comes before unmuting, so that taking
    // back is not heard either. Its exception is caught here because one leaving the guard's
    // destructor would end the process, and so that the mute and the undo pointer are still
    // restored.
    const auto takeBack = qScopeGuard([&] {
        try {
            undo.undo();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ServerTransaction::tryApply # Taking back the commit failed: %s", e.what());
        }
        document.setMuted(wasMuted);
        state.setUndo(nullptr);
    });
    const std::optional<size_t> failAt = applyFailureForTests();
    for (size_t i = 0; i < actions.size(); ++i) {
        // An empty optional equals no index, so normal commits pass. With the index set to 1,
        // action 0 is applied, the throw follows, and the guard takes action 0 back.
        if (failAt == i)
            throw std::runtime_error("Applying action " + std::to_string(i) + " failed (test)");
        actions[i]->performInTransaction(m_connection, state);
    }
}

void ServerTransaction::commit(uint64_t transactionId, const Passwords& passwords)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageTransactionResponse response;
    // performCommit does not assign the status, so a failure while applying is reported with this
    // one.
    response.status = MessageTransactionResponse::Failed;
    // Keeps the connection, and with it this transaction, alive until the call is over.
    const std::shared_ptr<ServerDocumentConnection> caller = m_connection.shared_from_this();
    // A mismatch also closes the transaction that is open. An id of 0 with none open passes this
    // test and is refused by validateCommit.
    if (transactionId != m_id) {
        response = refusal(MessageTransactionResponse::MismatchingTransactionId, "Mismatching transaction ID");
        replyErrorToCaller(transactionId, caller, response);
        reset();
        return;
    }
    const uint64_t id = m_id;
    if (!validateCommit(id, passwords, response)) {
        replyErrorToCaller(id, caller, response);
        reset();
        return;
    }
    if (!m_state->forward()) {
        if (performCommit(id, response))
            replySuccessToCaller(id, caller);
        else
            replyErrorToCaller(id, caller, response);
        reset();
        return;
    }
    const std::shared_ptr<ServerDocumentConnection> creator = creatorOf(*m_connection.document());
    if (!creator) {
        replyErrorToCaller(id, caller,
                           refusal(MessageTransactionResponse::OtherError,
                                   "Transaction must be forwarded, but validating connection can't be found"));
        reset();
        return;
    }
    // Checked before an id is allocated or anything is passed to the creator, so a refusal here
    // leaves nothing to take back.
    if (creator->clientConnection()->protocolVersion() < kProtocol_3_2_0) {
        replyErrorToCaller(id, caller,
                           refusal(MessageTransactionResponse::OtherError,
                                   "Validating connection does not support transaction forwarding"));
        reset();
        return;
    }
    // The creator sees the transaction under this new id; the entry added below pairs it with the
    // caller's id, under which the caller expects its answer.
    const uint64_t forwardedId = m_connection.allocateTransactionId();
    // Set ahead of each step: a failed forward check is reported as Refused, a failed forward as
    // Failed.
    response.status = MessageTransactionResponse::Refused;
    if (!validateForward(creator, response)) {
        replyErrorToCaller(id, caller, response);
        reset();
        return;
    }
    response.status = MessageTransactionResponse::Failed;
    if (!performCommit(forwardedId, response)) {
        replyErrorToCaller(id, caller, response);
        reset();
        return;
    }
    // The entry shares ownership of m_state, so the state outlives the reset that follows.
    creator->addForwardedTransaction(forwardedId, ServerDocumentConnection::ForwardedTransactionInfo{id, caller, m_state});
    reset();
}

void ServerTransaction::replySuccessToCaller(uint64_t transactionId,
                                             const std::shared_ptr<ServerDocumentConnection>& caller)
{
    if (!caller)
        return;
    MessageTransactionResponse response;
    response.transactionId = transactionId;
    caller->sendMessage(response);
}

// The id sent is the parameter; whatever id response itself holds is ignored.
void ServerTransaction::replyErrorToCaller(uint64_t transactionId,
                                           const std::shared_ptr<ServerDocumentConnection>& caller,
                                           const MessageTransactionResponse& response)
{
    if (!caller)
        return;
    MessageTransactionResponse reply;
    reply.transactionId = transactionId;
    reply.status = response.status;
    reply.errorCode = response.errorCode;
    reply.errorText = response.errorText;
    caller->sendMessage(reply);
}

// Neither replies nor ends the document's transaction, so callers do both before calling it.
void ServerTransaction::reset()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_actions.clear();
    m_state.reset();
    m_id = 0;
}

// Actions are validated and performed in the order they are added here, unless validateCommit
// rewrites the list.
void ServerTransaction::addAction(const std::shared_ptr<ServerNodeSyncAction>& action)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_actions.push_back(action);
}

uint32_t ServerTransaction::transactionCount()
{
    return s_count.load();
}

uint64_t ServerTransaction::actionCount()
{
    return s_actionCount.load();
}

// Stays in force for later commits until it is set to an empty optional.
void ServerTransaction::setApplyFailureForTests(std::optional<size_t> actionIndex)
{
    FERROW_ASSERT_MAIN_THREAD();
    applyFailureForTests() = actionIndex;
}

} // namespace Korrin

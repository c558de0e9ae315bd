/*
 * Settles a forwarded transaction when its answer arrives: the entry kept at forwarding leads back
 * to the caller and to the transaction's state. A refusal is passed on as it came; a success first
 * merges the state's id maps into the two connections.
 */
#include "sync/ServerActionTransactionResponse.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransaction.h"
#include "sync/ServerTransactionState.h"

#include "ferrow/Trace.h"

namespace Korrin {

void ServerActionTransactionResponse::performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction&)
{
    // This is the id the transaction was forwarded under; the caller's own id is in the entry, and
    // the replies use that one.
    const uint64_t forwardedId = m_message.transactionId;
    const auto entry = connection.forwardedTransaction(forwardedId);
    if (!entry) {
        Ferrow::Trace::error("ServerActionTransactionResponse::performTransactionAdd transaction %lu was not forwarded",
                             static_cast<unsigned long>(forwardedId));
        return;
    }
    if (!entry->state) {
        Ferrow::Trace::error("ServerActionTransactionResponse::performTransactionAdd Nullptr state");
        return;
    }
    const std::shared_ptr<ServerDocumentConnection> caller = entry->caller.lock();
    // The entry goes on every way out, also when a merge throws.
    struct Removal
    {
        ServerDocumentConnection& connection;
        uint64_t id;
        ~Removal() { connection.removeForwardedTransaction(id); }
    } removal{connection, forwardedId};
    if (m_message.status != 0) {
        ServerTransaction::replyErrorToCaller(entry->transactionId, caller, m_message);
        return;
    }
    // The caller is held weakly and may be gone by now; the ids of the answering connection are
    // merged all the same.
    if (caller)
        entry->state->mergeReadIdMap(*caller);
    entry->state->mergeWriteIdMap(connection);
    // The success goes out after both merges, so a merge that throws leaves it unsent.
    ServerTransaction::replySuccessToCaller(entry->transactionId, caller);
}

} // namespace Korrin

#include "sync/ServerActionTransactionEnd.h"

#include "documents/DocumentStorage.h"
#include "documents/ServerDocument.h"
#include "protocol/MessageTransactionResponse.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransaction.h"

namespace Korrin {

namespace {

// While the store cannot write (a full disk), a commit is refused before anything of it applies: what
// it changed would be answered and then lost at a stop.
bool refusedWhileStoreFails(ServerDocumentConnection& connection, ServerTransaction& transaction, uint64_t id)
{
    const std::shared_ptr<ServerDocument> document = connection.document();
    const std::shared_ptr<DocumentStorage> storage = document ? document->documentStorage() : nullptr;
    if (!storage || !storage->writesFailing())
        return false;
    MessageTransactionResponse refusal;
    refusal.status = MessageTransactionResponse::Refused;
    refusal.errorCode = MessageTransactionResponse::OtherError;
    refusal.errorText = QString::fromUtf8(ServerActionTransactionEnd::kStoreCannotWrite);
    ServerTransaction::replyErrorToCaller(id, connection.shared_from_this(), refusal);
    transaction.reset();
    return true;
}

} // namespace

void ServerActionTransactionEnd::performTransactionAdd(ServerDocumentConnection& connection, ServerTransaction& transaction)
{
    if (m_message.validate == 1) {
        // A mismatching id keeps its own answer.
        if (m_message.transactionId == transaction.id()
            && refusedWhileStoreFails(connection, transaction, m_message.transactionId))
            return;
        transaction.commit(m_message.transactionId, m_message.passwords);
    } else {
        transaction.end(m_message.transactionId);
    }
}

void ServerActionTransactionEnd::performDocumentSync(ServerDocumentConnection& connection)
{
    // No transaction is open: the commit's id cannot match, and the refusal answers it.
    if (m_message.validate == 1)
        connection.transaction().commit(m_message.transactionId, m_message.passwords);
}

} // namespace Korrin

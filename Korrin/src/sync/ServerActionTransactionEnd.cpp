#include "sync/ServerActionTransactionEnd.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerTransaction.h"

namespace Korrin {

void ServerActionTransactionEnd::performTransactionAdd(ServerDocumentConnection&, ServerTransaction& transaction)
{
    if (m_message.validate == 1)
        transaction.commit(m_message.transactionId, m_message.passwords);
    else
        transaction.end(m_message.transactionId);
}

void ServerActionTransactionEnd::performDocumentSync(ServerDocumentConnection& connection)
{
    // No transaction is open: the commit's id cannot match, and the refusal answers it.
    if (m_message.validate == 1)
        connection.transaction().commit(m_message.transactionId, m_message.passwords);
}

} // namespace Korrin

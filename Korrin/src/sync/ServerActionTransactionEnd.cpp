#include "sync/ServerActionTransactionEnd.h"

#include "sync/ServerTransaction.h"

namespace Korrin {

void ServerActionTransactionEnd::performTransactionAdd(ServerDocumentConnection&, ServerTransaction& transaction)
{
    if (m_message.validate == 1)
        transaction.commit(m_message.transactionId, m_message.passwords);
    else
        transaction.end(m_message.transactionId);
}

} // namespace Korrin

/*
 * Hands the transaction id from the client's message to the connection, which keeps the
 * transaction.
 */
#include "sync/ServerActionTransactionBegin.h"

#include "sync/ServerDocumentConnection.h"

namespace Korrin {

void ServerActionTransactionBegin::performDocumentSync(ServerDocumentConnection& connection)
{
    connection.receiveTransactionBegin(m_message.transactionId);
}

} // namespace Korrin

#include "client/ClientNodeSyncActions_p.h"

#include "client/ClientAttributeActions_p.h"
#include "client/ClientAttributeVectorActions_p.h"
#include "client/ClientNodeActions_p.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ClientTransaction.h"
#include "client/DocumentConnectionInternal.h"

#include <stdexcept>

namespace Korrin {

void ClientActionDocumentConnectionActive::performDocumentSelect(ClientNodeSyncHandler& handler)
{
    handler.processDocumentConnectionActive(m_message);
}

void ClientActionAssetDownloadResponse::performDocumentSelect(ClientNodeSyncHandler& handler)
{
    handler.connection().processAssetDownloadResponse(m_message);
}

void ClientActionDocumentBegin::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.receiveDocumentBegin();
}

void ClientActionDocumentEnd::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.receiveDocumentEnd();
}

void ClientActionTransactionBegin::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.receiveTransactionBegin(m_message.transactionId);
}

void ClientActionTransactionEnd::performDocumentSync(DocumentConnectionInternal&)
{
    throw std::invalid_argument("ClientActionTransactionEnd::performDocumentSync # Do not call!");
}

void ClientActionTransactionEnd::performTransactionAdd(ClientTransaction& transaction)
{
    if (m_message.validate != 0)
        transaction.commit(m_message.transactionId);
    else
        transaction.end(m_message.transactionId);
}

void ClientActionTransactionResponse::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.processTransactionResponse(m_message);
}

void ClientActionAssetSetResponse::performDocumentSync(DocumentConnectionInternal& replica)
{
    replica.processAssetSetResponse(m_message);
}

void registerClientNodeSyncActions(ActionFactoryT<ClientNodeSyncAction>& factory)
{
    registerClientNodeActions(factory);
    registerClientAttributeActions(factory);
    registerClientAttributeVectorActions(factory);
    factory.addFactory<ClientActionTransactionBegin>(MESSAGE_TRANSACTION_BEGIN);
    factory.addFactory<ClientActionTransactionEnd>(MESSAGE_TRANSACTION_END);
    factory.addFactory<ClientActionTransactionResponse>(MESSAGE_TRANSACTION_RESPONSE);
    factory.addFactory<ClientActionDocumentBegin>(MESSAGE_DOCUMENT_BEGIN);
    factory.addFactory<ClientActionDocumentEnd>(MESSAGE_DOCUMENT_END);
    factory.addFactory<ClientActionAssetSetResponse>(MESSAGE_ASSET_SET_RESPONSE);
    factory.addFactory<ClientActionDocumentConnectionActive>(MESSAGE_DOCUMENT_CONNECTION_ACTIVE);
    factory.addFactory<ClientActionAssetDownloadResponse>(MESSAGE_ASSET_DOWNLOAD_RESPONSE);
}

} // namespace Korrin

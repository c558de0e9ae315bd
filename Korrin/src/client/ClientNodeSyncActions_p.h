#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageAssetSetResponse.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"

namespace Korrin {

// Selects the document that the node-sync messages after it concern.
class ClientActionDocumentConnectionActive
    : public ActionT<MessageDocumentConnectionActive, ClientNodeSyncAction>
{
public:
    ClientActionDocumentConnectionActive() { setKind(DocumentSelect); }
    void performDocumentSelect(ClientNodeSyncHandler& handler) override;
};

// The server's answer to a download request of this connection.
class ClientActionAssetDownloadResponse : public ActionT<MessageAssetDownloadResponse, ClientNodeSyncAction>
{
public:
    ClientActionAssetDownloadResponse() { setKind(DocumentSelect); }
    void performDocumentSelect(ClientNodeSyncHandler& handler) override;
};

// The server starts sending a full copy of the document.
class ClientActionDocumentBegin : public ActionT<MessageDocumentBegin, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The full copy of the document is complete.
class ClientActionDocumentEnd : public ActionT<MessageDocumentEnd, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// Opens the transaction the server is sending; the actions up to its end are collected.
class ClientActionTransactionBegin : public ActionT<MessageTransactionBegin, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// Ends the collected transaction: performs it, or validates, applies and answers it when asked to commit.
// Never collected itself; arriving outside a transaction it is refused.
class ClientActionTransactionEnd : public ActionT<MessageTransactionEnd, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
    void performTransactionAdd(ClientTransaction& transaction) override;
};

// The server's answer to one of this client's commits.
class ClientActionTransactionResponse : public ActionT<MessageTransactionResponse, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

// The server's answer to one of this client's asset settings.
class ClientActionAssetSetResponse : public ActionT<MessageAssetSetResponse, ClientNodeSyncAction>
{
public:
    void performDocumentSync(DocumentConnectionInternal& replica) override;
};

void registerClientNodeSyncActions(ActionFactoryT<ClientNodeSyncAction>& factory);

} // namespace Korrin

#pragma once

#include "client/ClientNodeSyncAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageDocumentConnectionActive.h"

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

void registerClientNodeSyncActions(ActionFactoryT<ClientNodeSyncAction>& factory);

} // namespace Korrin

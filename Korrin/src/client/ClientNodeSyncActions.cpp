#include "client/ClientNodeSyncActions_p.h"

#include "client/ClientNodeSyncHandler.h"
#include "client/ClientToServerConnectionInternal.h"

namespace Korrin {

void ClientActionDocumentConnectionActive::performDocumentSelect(ClientNodeSyncHandler& handler)
{
    handler.processDocumentConnectionActive(m_message);
}

void ClientActionAssetDownloadResponse::performDocumentSelect(ClientNodeSyncHandler& handler)
{
    handler.connection().processAssetDownloadResponse(m_message);
}

void registerClientNodeSyncActions(ActionFactoryT<ClientNodeSyncAction>& factory)
{
    factory.addFactory<ClientActionDocumentConnectionActive>(MESSAGE_DOCUMENT_CONNECTION_ACTIVE);
    factory.addFactory<ClientActionAssetDownloadResponse>(MESSAGE_ASSET_DOWNLOAD_RESPONSE);
}

} // namespace Korrin

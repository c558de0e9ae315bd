/*
 * Hands the decoded actions of the channel's messages to the object that carries them out: the
 * active-document choice and asset downloads reach the node-sync handler in the select step, while
 * document end, asset set and asset duplicate reach the document connection.
 */
#include "sync/ServerChannelActions.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"

namespace Korrin {

void ServerActionDocumentConnectionActive::performDocumentSelect(ServerNodeSyncHandler& handler)
{
    handler.processDocumentConnectionActive(m_message);
}

void ServerActionAssetDownload::performDocumentSelect(ServerNodeSyncHandler& handler)
{
    handler.processAssetDownload(m_message);
}

void ServerActionDocumentEnd::performDocumentSync(ServerDocumentConnection& connection)
{
    connection.processDocumentEnd();
}

void ServerActionAssetSet::performDocumentSync(ServerDocumentConnection& connection)
{
    connection.processAssetSet(m_message);
}

void ServerActionAssetDuplicate::performDocumentSync(ServerDocumentConnection& connection)
{
    connection.processAssetDuplicate(m_message);
}

} // namespace Korrin

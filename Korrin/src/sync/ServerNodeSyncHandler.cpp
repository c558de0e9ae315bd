#include "sync/ServerNodeSyncHandler.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"

namespace Korrin {

ServerNodeSyncHandler::ServerNodeSyncHandler(ServerToClientConnection& connection)
    : m_connection(connection), m_writer(m_bundle, &connection.statistics(), connection.protocolVersion())
{
}

ServerNodeSyncHandler::~ServerNodeSyncHandler() = default;

void ServerNodeSyncHandler::receiveData(int, const QByteArray&) {}
std::shared_ptr<ServerDocumentConnection> ServerNodeSyncHandler::findDocumentSyncHandler(uint32_t wireId) const
{
    const auto it = m_documentConnections.find(wireId);
    return it == m_documentConnections.end() ? nullptr : it->second;
}
std::shared_ptr<ServerDocumentConnection> ServerNodeSyncHandler::findOrCreateDocumentSyncHandler(uint32_t, bool)
{
    return nullptr;
}
void ServerNodeSyncHandler::activateSendDocument(uint32_t) {}
void ServerNodeSyncHandler::processDocumentConnectionActive(const MessageDocumentConnectionActive&) {}
void ServerNodeSyncHandler::processAssetDownload(const MessageAssetDownload&) {}
Futures::Future<Futures::Unit> ServerNodeSyncHandler::checkAccessToAsset(const QByteArray&)
{
    return Futures::makeFuture(Futures::Unit{});
}
void ServerNodeSyncHandler::unsubscribeDocument(uint32_t) {}
void ServerNodeSyncHandler::finish() {}
uint32_t ServerNodeSyncHandler::connectionId() const { return m_connection.connectionId(); }
void ServerNodeSyncHandler::processAssetDownloadImpl(const MessageAssetDownload&) {}
void ServerNodeSyncHandler::sendDownloadResponse(uint32_t, bool, const QString&) {}
void ServerNodeSyncHandler::queueMessage(const MessageObject&) {}
void ServerNodeSyncHandler::flushPending() {}

} // namespace Korrin

#include "sync/ServerDocumentConnection.h"

#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransaction.h"

namespace Korrin {

std::shared_ptr<ServerDocumentConnection> ServerDocumentConnection::create(ServerNodeSyncHandler& nodeSyncHandler,
                                                                           ServerToClientConnection& clientConnection,
                                                                           const std::shared_ptr<ServerDocument>& document,
                                                                           uint32_t documentWireId, bool viewOnly)
{
    auto connection = std::make_shared<ServerDocumentConnection>(nodeSyncHandler, clientConnection, document,
                                                                 documentWireId, viewOnly);
    connection->init();
    return connection;
}

ServerDocumentConnection::ServerDocumentConnection(ServerNodeSyncHandler& nodeSyncHandler,
                                                   ServerToClientConnection& clientConnection,
                                                   const std::shared_ptr<ServerDocument>& document,
                                                   uint32_t documentWireId, bool viewOnly)
    : m_nodeSyncHandler(nodeSyncHandler), m_clientConnection(clientConnection), m_document(document),
      m_documentWireId(documentWireId), m_viewOnly(viewOnly),
      m_transaction(std::make_shared<ServerTransaction>(*this)),
      m_writer(m_bundle, &clientConnection.statistics(), clientConnection.protocolVersion())
{
}

ServerDocumentConnection::~ServerDocumentConnection() = default;

void ServerDocumentConnection::init() {}
void ServerDocumentConnection::receiveAction(const std::shared_ptr<ServerNodeSyncAction>&) {}
void ServerDocumentConnection::sendMessage(const MessageObject&) {}
uint32_t ServerDocumentConnection::connectionId() const { return m_clientConnection.connectionId(); }
QByteArray ServerDocumentConnection::peerAddress() const { return m_clientConnection.peerText(); }
void ServerDocumentConnection::childNodeAdded(const std::shared_ptr<ServerNode>&, const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::childAttributeAdded(const std::shared_ptr<ServerNode>&,
                                                   const std::shared_ptr<ServerAttribute>&) {}
void ServerDocumentConnection::parentChange(const std::shared_ptr<ServerNode>&, const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::nodeDeleted(const std::shared_ptr<ServerNode>&, DeleteReason) {}
void ServerDocumentConnection::eraseAllLinks(const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::attributeSimpleChanged(const std::shared_ptr<ServerAttributeSimple>&) {}
void ServerDocumentConnection::attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>&) {}
void ServerDocumentConnection::attributeVectorElementInserted(const std::shared_ptr<ServerAttributeVectorContainer>&,
                                                              uint32_t) {}
void ServerDocumentConnection::attributeVectorElementChanged(const std::shared_ptr<ServerAttributeVectorContainer>&,
                                                             uint32_t) {}
void ServerDocumentConnection::attributeVectorElementErased(const std::shared_ptr<ServerAttributeVectorContainer>&,
                                                            uint32_t) {}
void ServerDocumentConnection::addLockedAttribute(const std::shared_ptr<ServerAttribute>&) {}
void ServerDocumentConnection::attributeUnLocked(const std::shared_ptr<ServerAttribute>&) {}
void ServerDocumentConnection::deliverEventToNode(const std::shared_ptr<ServerNode>&, const QByteArray&,
                                                  const QByteArray&) {}
void ServerDocumentConnection::sendTransactionBegin(uint64_t) {}
void ServerDocumentConnection::sendTransactionEnd(uint64_t) {}
void ServerDocumentConnection::sendForwardedTransactionBegin(uint64_t) {}
void ServerDocumentConnection::sendForwardedTransactionEnd(uint64_t) {}
void ServerDocumentConnection::sendSubscribedDocument(const std::shared_ptr<ServerDocument>&) {}
void ServerDocumentConnection::addDeleteListener(const void* owner, DeleteListener listener)
{
    m_deleteListeners[owner] = std::move(listener);
}
void ServerDocumentConnection::removeDeleteListener(const void* owner) { m_deleteListeners.erase(owner); }
void ServerDocumentConnection::finish() {}
void ServerDocumentConnection::receiveTransactionBegin(uint64_t) {}
void ServerDocumentConnection::processDocumentEnd() {}
bool ServerDocumentConnection::ensureThatNodeIsIntroduced(const std::shared_ptr<ServerNode>&, bool, bool, IntroduceFlag)
{
    return false;
}
ServerDocumentConnection::IntroduceResult
ServerDocumentConnection::ensureThatAttributeIsIntroduced(const std::shared_ptr<ServerAttribute>&, bool, IntroduceFlag)
{
    return NotIntroduced;
}
void ServerDocumentConnection::rootAddedToDocument() {}
void ServerDocumentConnection::setClientTransientNode(const std::shared_ptr<ServerNode>&) {}
bool ServerDocumentConnection::isNodeVisibleToClient(const ServerNode&) const { return false; }
bool ServerDocumentConnection::isAttributeVisibleToClient(const std::shared_ptr<ServerAttribute>&) { return false; }
void ServerDocumentConnection::hideNodeRecursive(const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::attributeWasLocked(const std::shared_ptr<ServerAttribute>&) {}
void ServerDocumentConnection::attributeWasUnlocked(const std::shared_ptr<ServerAttribute>&) {}
bool ServerDocumentConnection::isNodeSupportedByClient(const std::shared_ptr<ServerNode>&) const { return false; }
bool ServerDocumentConnection::isAttributeSupportedByClient(const std::shared_ptr<ServerNode>&,
                                                            const std::shared_ptr<ServerAttribute>&) const
{
    return false;
}
bool ServerDocumentConnection::isAttributeSupportedByClient(const std::shared_ptr<ServerAttribute>&) const
{
    return false;
}
uint64_t ServerDocumentConnection::allocateTransactionId() const { return 0; }
void ServerDocumentConnection::addForwardedTransaction(uint64_t, const ForwardedTransactionInfo&) {}
void ServerDocumentConnection::removeForwardedTransaction(uint64_t) {}
std::optional<ServerDocumentConnection::ForwardedTransactionInfo>
ServerDocumentConnection::forwardedTransaction(uint64_t) const
{
    return std::nullopt;
}
void ServerDocumentConnection::processAssetSet(const MessageAssetSet&) {}
void ServerDocumentConnection::processAssetDuplicate(const MessageAssetDuplicate&) {}
void ServerDocumentConnection::initServerIndex() {}
void ServerDocumentConnection::initClientState() {}
void ServerDocumentConnection::serverIndexAccessChanged(const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::clientStateAccessChanged(const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::permissionsChanged(const std::shared_ptr<ServerNode>&) {}
void ServerDocumentConnection::processAssetSetImpl(uint32_t, uint32_t, const QByteArray&, AssetItemSource) {}
void ServerDocumentConnection::sendAssetSetResponse(uint32_t, uint64_t, uint32_t) {}
uint32_t ServerDocumentConnection::vectorWriteId(const std::shared_ptr<ServerAttributeVectorContainer>&)
{
    return 0;
}
const ServerNodeTypeDefinition* ServerDocumentConnection::checkedTypeDefinition(const ServerNode&, const char*) const
{
    return nullptr;
}
QMap<QByteArray, uint32_t> ServerDocumentConnection::clientModuleVersions() const
{
    return {};
}
bool ServerDocumentConnection::showsAsset(const QByteArray&) const
{
    return false;
}
bool ServerDocumentConnection::blankInvisibleAttribute(const std::shared_ptr<ServerAttribute>&, uint32_t)
{
    return false;
}

} // namespace Korrin

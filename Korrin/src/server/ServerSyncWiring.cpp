#include "server/ServerSyncWiring.h"

#include "assets/AssetStorage.h"
#include "assets/AssetSyncHandler.h"
#include "core/DocumentState.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerHandShakeHandler.h"
#include "server/ServerDocumentVideoAdapter.h"
#include "sync/ConnectionAccountEvents.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include <vector>

namespace Korrin {

namespace {

// Every live connection's document channel, from a copy of the list: a handler may end its connection.
template <typename F>
void forEachDocumentHandler(KorrinServer& server, F&& f)
{
    const std::vector<std::shared_ptr<LoggedInConnection>> connections = server.connections();
    for (const std::shared_ptr<LoggedInConnection>& connection : connections) {
        const auto client = std::dynamic_pointer_cast<ServerToClientConnection>(connection);
        if (client && !client->isFinished() && client->documentHandler())
            f(*client->documentHandler());
    }
}

} // namespace

std::shared_ptr<const SyncServices> ServerSyncWiring::services(KorrinServer& server)
{
    auto services = std::make_shared<SyncServices>();
    // The managers belong to the server's accounts, which outlive every connection of the start.
    if (UserManager* users = server.userManager())
        services->userManager = std::shared_ptr<UserManager>(std::shared_ptr<UserManager>(), users);
    if (PermissionManager* permissions = server.permissionManager())
        services->permissionManager = std::shared_ptr<PermissionManager>(std::shared_ptr<PermissionManager>(), permissions);
    // One listener per account event for all the start's connections, each handed the events it concerns.
    if (services->userManager || services->permissionManager)
        services->accountEvents = std::make_shared<ConnectionAccountEvents>(
            services->userManager, services->permissionManager, server.mainThreadExecutor());
    services->makeDocumentHandler = [](ServerToClientConnection& connection, ServerNodeSyncHandler&) {
        return ServerDocumentHandler::create(connection.documentChannel(), connection.documentChannelNodeSync());
    };
    services->setDocumentHandlerProtocolVersion = [](ServerDocumentHandler& handler, ProtocolVersion version) {
        handler.setProtocolVersion(version);
    };
    services->documentVideoStreams = ServerDocumentVideoAdapter::relayFactory(server.shared_from_this());
    std::weak_ptr<KorrinServer> weak = server.weak_from_this();
    // Stream 9 of every connection writes the client's uploads into the server's asset store.
    services->makeAssetSyncHandler = [weak](ServerToClientConnection& connection) -> std::shared_ptr<Tolvik::TransportReceiver> {
        const std::shared_ptr<KorrinServer> s = weak.lock();
        if (!s || !s->assetStorage())
            return nullptr;
        // Made by the connection when the client first sends on the stream; the connection owns the
        // handler, whose chunks arrive only through the connection's transport.
        ServerToClientConnection* owner = &connection;
        // The reader of downloads comes with the link's first download: most links never ask for one.
        auto handler = AssetSyncHandler::create([owner] { return owner->existingAssetReader(); },
                                                connection.transport(), s->assetStorage(),
                                                s->mainThreadExecutor().get(), connection.statistics(),
                                                connection.protocolVersion(), connection.connectionId());
        handler->setUploadCheck([owner](const QByteArray& publicHash) { return owner->mayUpload(publicHash); });
        return handler;
    };
    const auto index = [weak]() -> ServerIndex* {
        const std::shared_ptr<KorrinServer> s = weak.lock();
        return s ? s->serverIndex() : nullptr;
    };
    // Only the nodes of the server index carry access rules.
    services->permissionNodeOf = [index](const ServerNode& node) -> const PermissionNode* {
        ServerIndex* found = index();
        return found && node.document() == found->document() ? &node : nullptr;
    };
    services->serverNodeOf = [](const std::shared_ptr<PermissionNode>& node) {
        return std::dynamic_pointer_cast<ServerNode>(node);
    };
    services->findCanvasNode = [index](const QByteArray& canvasId) -> std::shared_ptr<ServerNode> {
        ServerIndex* found = index();
        return found ? found->findNodeForCanvas(canvasId) : nullptr;
    };
    return services;
}

std::shared_ptr<LoggedInConnection> ServerSyncWiring::makeConnection(const std::shared_ptr<KorrinServer>& server,
                                                                     const std::shared_ptr<Tolvik::TransportManager>& transport,
                                                                     const std::shared_ptr<ServerHandShakeHandler>& handShake,
                                                                     uint32_t connectionId, const LoginUser& user)
{
    return connectionFactory(server->syncServices())(server, transport, handShake, connectionId, user);
}

ServerComponents::ConnectionFactory ServerSyncWiring::connectionFactory(std::shared_ptr<const SyncServices> services)
{
    return [factory = ServerToClientConnection::connectionFactory(std::move(services))](
               const std::shared_ptr<KorrinServer>& server, const std::shared_ptr<Tolvik::TransportManager>& transport,
               const std::shared_ptr<ServerHandShakeHandler>& handShake, uint32_t connectionId, const LoginUser& user) {
        return factory(server->syncHost(), transport, handShake, connectionId, user);
    };
}

std::unique_ptr<ServerIndex> ServerSyncWiring::openServerIndex(KorrinServer& server)
{
    const std::shared_ptr<ServerDocuments>& documents = server.documents();
    if (!documents || !documents->types().documentType("server-index"))
        return nullptr;
    std::vector<std::shared_ptr<ServerDocument>> found;
    for (const std::shared_ptr<ServerDocument>& document : documents->documents())
        if (document->documentType() == "server-index" && document->documentState() != Archived)
            found.push_back(document);
    if (found.size() > 1)
        return ServerIndex::merge(server.indexHost(), found);
    if (found.size() == 1)
        return ServerIndex::open(server.indexHost(), found.front());
    std::unique_ptr<ServerIndex> created = ServerIndex::create(server.indexHost());
    documents->addDocument(created->document(), false);
    return created;
}

void ServerSyncWiring::distributeDocumentInfoUpdate(KorrinServer& server, const std::shared_ptr<ServerDocument>& document)
{
    if (const std::shared_ptr<ServerDocuments>& documents = server.documents())
        documents->distributeDocumentInfoUpdate(*document);
}

void ServerSyncWiring::documentStateUpdated(KorrinServer& server, const std::shared_ptr<ServerDocument>& document)
{
    forEachDocumentHandler(server, [&](ServerDocumentHandler& handler) { handler.documentStateUpdated(document); });
}

void ServerSyncWiring::documentDeleted(KorrinServer& server, const QByteArray& documentId)
{
    forEachDocumentHandler(server, [&](ServerDocumentHandler& handler) { handler.documentDeleted(documentId); });
}

} // namespace Korrin

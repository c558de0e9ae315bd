/*
 * Answers two questions about a caller by finding the server's end of its connection and asking
 * the document channel about the canvas. mayRead tests the canvas's state before it asks for
 * rights, and gives a plain false when something it needs is absent. mayEdit asks for the edit
 * right alone and keeps "cannot tell" apart from "no". Both take the acting user from the server's
 * end of the connection, so the caller object supplies only the id.
 */
#include "Calloway/gateway/CanvasReadAccess.h"

#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "client/ClientToServerConnection.h"
#include "core/DocumentState.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "ferrow/ThreadAffinity.h"
#include "server/KorrinServer.h"
#include "sync/ServerToClientConnection.h"

namespace Calloway {

namespace {

// The server's end of an in-process connection, found by the id both ends share.
Korrin::ServerToClientConnection* serverEnd(const Korrin::KorrinServer& server, uint32_t connectionId)
{
    for (const auto& connection : server.connections()) {
        // A finished connection is passed over even if its id matches. A match of another class
        // gives null from the cast, which both callers treat like no connection at all.
        if (connection && connection->connectionId() == connectionId && !connection->isFinished())
            return dynamic_cast<Korrin::ServerToClientConnection*>(connection.get());
    }
    return nullptr;
}

} // namespace

CanvasReadAccess::CanvasReadAccess(Korrin::KorrinServer& server)
    : m_server(server)
{
}

bool CanvasReadAccess::mayRead(const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId) const
{
    FERROW_ASSERT_MAIN_THREAD();
    Korrin::ServerToClientConnection* connection = serverEnd(m_server, caller.connectionId());
    const std::shared_ptr<Korrin::DocumentChannelServer> channel = m_server.documentChannelServer();
    const auto documents = channel ? channel->documents() : nullptr;
    // The order matters: documents is null whenever channel is, so channel is dereferenced here
    // only when it exists.
    if (!connection || !documents || !channel->hasServerIndex())
        return false;
    const auto document = documents->findDocumentById(canvasId);
    if (!document || document->documentState() == Korrin::Archived || document->passwords().isProtected())
        return false;
    if (const auto canvasNode = channel->findNodeForCanvas(canvasId)) {
        if (canvasNode->isInTrashFolder())
            return false;
        // Must stay ahead of the permission check, which reads the acting user from this same
        // connection. The canvas stays recorded even if that check then refuses.
        connection->addKnownCanvasId(canvasId);
    }
    const Korrin::PermissionManager* permissions = channel->permissionManager();
    if (!permissions)
        return true;
    const auto allowed = [&](Korrin::DocumentAction action) {
        return permissions->isAllowed(connection->actingUser(), action, document->documentType(), document->id(),
                                      document->name().toUtf8());
    };
    return allowed(Korrin::DocumentAction::EditContent) || allowed(Korrin::DocumentAction::ViewContent);
}

std::optional<bool> CanvasReadAccess::mayEdit(const Korrin::ClientToServerConnection& caller,
                                              const QByteArray& canvasId) const
{
    FERROW_ASSERT_MAIN_THREAD();
    Korrin::ServerToClientConnection* connection = serverEnd(m_server, caller.connectionId());
    const std::shared_ptr<Korrin::DocumentChannelServer> channel = m_server.documentChannelServer();
    const auto documents = channel ? channel->documents() : nullptr;
    const auto document = documents ? documents->findDocumentById(canvasId) : nullptr;
    const Korrin::PermissionManager* permissions = channel ? channel->permissionManager() : nullptr;
    // A missing permission manager also gives no answer here, whereas mayRead takes it as
    // permission.
    if (!connection || !document || !permissions)
        return std::nullopt;
    return permissions->isAllowed(connection->actingUser(), Korrin::DocumentAction::EditContent,
                                  document->documentType(), document->id(), document->name().toUtf8());
}

} // namespace Calloway

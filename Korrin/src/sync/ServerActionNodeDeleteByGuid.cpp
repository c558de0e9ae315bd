#include "sync/ServerActionNodeDeleteByGuid.h"

#include "sync/ClientStateChangeHandler.h"
#include "sync/ServerNodeActionSupport_p.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "accounts/AuditLog.h"
#include "core/KorrinErrors.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"

#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The canvas document the node names, when the server holds it.
std::shared_ptr<ServerDocument> canvasDocument(ServerDocumentConnection& connection,
                                               const std::optional<QString>& canvasId)
{
    const std::shared_ptr<SyncServerHost> server = NodeActionSupport::server(connection);
    if (!canvasId || !server || !server->documents())
        return nullptr;
    return server->documents()->findDocumentById(canvasId->toUtf8());
}

} // namespace

void ServerActionNodeDeleteByGuid::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> node = state.findNodeByGuid(m_message.guid, true);
    if (!node)
        throw std::logic_error("Node not found");
    // A second deletion of a node this commit already deleted (itself or inside a deleted subtree) is
    // refused while validating: applied, it would fail after the first deletion had changed the document.
    if (state.isDeleted(node->id()))
        throw std::invalid_argument("Node has been deleted");
    checkDeletion(connection, state, node);
    recordRecursive(state, node);
}

void ServerActionNodeDeleteByGuid::checkDeletion(ServerDocumentConnection& connection,
                                                 const ServerTransactionState& state,
                                                 const std::shared_ptr<ServerNode>& node)
{
    if (node == connection.document()->rootNode())
        throw std::invalid_argument("Cannot delete root node");
    if (!state.parentOf(node))
        throw std::logic_error("Node doesn't have a parent");
    if (connection.document()->documentType() == "client-state")
        ClientStateChangeHandler::validateCreator(connection, state);
    if (!connection.isAllowed(MESSAGE_NODE_DELETE_BY_GUID, *node, nullptr, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
    validateRecursive(connection, state, node);
}

void ServerActionNodeDeleteByGuid::validateRecursive(ServerDocumentConnection& connection,
                                                     const ServerTransactionState& state,
                                                     const std::shared_ptr<ServerNode>& node)
{
    // The subtree and the trash as the earlier actions of the commit leave them.
    for (const std::shared_ptr<ServerNode>& child : state.childrenOf(node))
        validateRecursive(connection, state, child);
    if (node->isCanvasDocument() && state.trashOwnerAbove(node) == 0) {
        const std::optional<QString> canvasId = node->stringAttribute("canvas-id");
        if (const std::shared_ptr<ServerDocument> document = canvasDocument(connection, canvasId)) {
            if (!document->passwords().checkPassword(state.password(canvasId->toUtf8()), MainPassword))
                throw PermissionDeniedError("Invalid canvas password");
        }
    }
}

void ServerActionNodeDeleteByGuid::recordRecursive(ServerTransactionState& state, const std::shared_ptr<ServerNode>& node)
{
    for (const std::shared_ptr<ServerNode>& child : state.childrenOf(node))
        recordRecursive(state, child);
    state.deleteNode(node);
}

void ServerActionNodeDeleteByGuid::performInTransaction(ServerDocumentConnection& connection,
                                                        ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByGuid(m_message.guid);
    if (!node)
        throw std::logic_error("Node not found");
    // The actions applied before this one may have moved a canvas into the subtree, whose password the
    // deletion then needs: the same checks, against the tree as they left it.
    checkDeletion(connection, state, node);
    if (ServerTransactionUndo* undo = state.undo())
        undo->recordSubtree(node);
    deleteRecursive(connection, node->parent(), node);
}

void ServerActionNodeDeleteByGuid::deleteRecursive(ServerDocumentConnection& connection,
                                                   const std::shared_ptr<ServerNode>& parent,
                                                   const std::shared_ptr<ServerNode>& node)
{
    const ServerNode::ChildMap children = node->children();
    for (const auto& [name, child] : children)
        deleteRecursive(connection, node, child);
    AuditLog* audit = NodeActionSupport::auditLog(connection);
    if (node->isCanvasDocument()) {
        if (const std::optional<QString> canvasId = node->stringAttribute("canvas-id")) {
            // A commit tried on its muted document leaves the canvas to its applying.
            const std::shared_ptr<ServerDocument> document =
                connection.document()->isMuted() ? nullptr : canvasDocument(connection, canvasId);
            if (document)
                NodeActionSupport::server(connection)->documents()->deleteDocument(document);
            if (audit)
                audit->logDeleteResource(NodeActionSupport::actingUser(connection), CanvasOrFolder::Canvas, *canvasId);
        }
    } else if (node->isFolder() && audit) {
        audit->logDeleteResource(NodeActionSupport::actingUser(connection), CanvasOrFolder::Folder,
                                 QString::fromUtf8(node->guid));
    }
    parent->removeChildNode(node->name);
    connection.document()->nodeDeleted(node);
    connection.eraseAllLinks(node);
}

void ServerActionNodeDeleteByGuid::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByGuid(m_message.guid);
    if (!node) {
        Ferrow::Trace::warning("ServerActionNodeDeleteByGuid::performDocumentSync # no item with guid %s",
                               m_message.guid.constData());
        return;
    }
    if (node == connection.document()->rootNode())
        throw std::invalid_argument("Cannot delete root node");
    if (!connection.isAllowed(MESSAGE_NODE_DELETE_BY_GUID, *node, nullptr))
        return;
    connection.document()->runOnBehalfOf(&connection, [&] {
        // A node that its client detached before deleting it has no parent left to leave.
        if (const std::shared_ptr<ServerNode> parent = node->parent())
            parent->removeChildNode(node->name);
        connection.document()->nodeDeleted(node);
    });
}

} // namespace Korrin

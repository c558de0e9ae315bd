#include "sync/ServerActionNodeHostChange.h"

#include "sync/ServerNodeActionSupport_p.h"
#include "sync/ServerTransactionState.h"

#include "accounts/AuditLog.h"
#include "core/KorrinErrors.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"

#include "ferrow/Trace.h"

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace Korrin {

namespace {

// A move below the node itself or one of its descendants would cut the subtree off the tree.
bool isCircular(const ServerNode& node, const std::shared_ptr<ServerNode>& newParent)
{
    return newParent && (newParent.get() == &node || newParent->hasAncestor(&node));
}

} // namespace

void ServerActionNodeHostChange::passOverDetachesFollowedByMoves(
    const std::vector<std::shared_ptr<ServerNodeSyncAction>>& actions)
{
    std::unordered_set<uint32_t> movedLater;
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        auto* move = dynamic_cast<ServerActionNodeHostChange*>(it->get());
        if (!move)
            continue;
        move->m_passedOver = move->m_message.hostWireId == 0 && movedLater.count(move->m_message.wireId) != 0;
        movedLater.insert(move->m_message.wireId);
    }
}

bool ServerActionNodeHostChange::isPassedOver(ServerDocumentConnection& connection,
                                              const std::shared_ptr<ServerNode>& node) const
{
    return m_passedOver || (m_message.hostWireId == 0 && node == connection.document()->rootNode());
}

void ServerActionNodeHostChange::checkMove(ServerDocumentConnection& connection, const ServerTransactionState& state,
                                           const std::shared_ptr<ServerNode>& node,
                                           const std::shared_ptr<ServerNode>& newParent) const
{
    if (newParent) {
        if (ServerIndex::isTrashFolder(newParent.get()) && ServerIndex::isHomeFolder(node.get()))
            throw std::invalid_argument("A home folder can't be removed.");
        if (state.isAtOrAbove(*node, newParent))
            throw std::invalid_argument("Circular reparenting not allowed");
    } else if (m_message.hostWireId != 0) {
        throw std::logic_error("New parent not found");
    }
    if (connection.document()->documentType() == "client-state")
        throw std::invalid_argument("Reparanting nodes inside client-state document is not allowed");
    if (!connection.isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
    // A committed node without a parent would be stored apart from the tree and never shown again.
    if (!newParent)
        throw std::invalid_argument("Reparenting to no parent not allowed");
    if (state.trashOwnerAbove(newParent) != 0)
        throw PermissionDeniedError("Adding new items to trashed folder is not allowed");
    // As for a new node: a sibling that an earlier action of the commit deletes or moves away gives its name free.
    if (state.siblingOfName(*newParent, node->name, node->guid))
        throw DuplicateError(NodeActionSupport::kNameTaken);
    const int trashOwner = ServerIndex::isTrashFolder(newParent.get());
    if (trashOwner != 0 && trashOwner != NodeActionSupport::userId(connection))
        throw PermissionDeniedError("User must use own trash folder");
}

void ServerActionNodeHostChange::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> newParent =
        m_message.hostWireId ? state.findNodeByReadId(m_message.hostWireId) : nullptr;
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node " + std::to_string(m_message.wireId) + " not found");
    if (isPassedOver(connection, node))
        return;
    checkMove(connection, state, node, newParent);
    state.reparentNode(node, newParent);
    // A move into the own trash renames nothing.
    if (ServerIndex::isTrashFolder(newParent.get()) == 0) {
        if (node->isFolder())
            state.trackFolderRename(node, newParent, QString());
        else if (node->isCanvasDocument())
            state.trackCanvasRename(node, newParent, QString());
    }
}

void ServerActionNodeHostChange::performInTransaction(ServerDocumentConnection& connection,
                                                      ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> newParent =
        m_message.hostWireId ? connection.nodeIds().findObjectByReadId(m_message.hostWireId) : nullptr;
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node not found");
    if (isPassedOver(connection, node))
        return;
    // The validation checked the move on the tree as the earlier actions would leave it; the same checks guard
    // the tree they did leave.
    checkMove(connection, state, node, newParent);
    const std::shared_ptr<ServerNode> oldParent = node->parent();
    node->changeParentNode(newParent);
    if (AuditLog* audit = NodeActionSupport::auditLog(connection))
        audit->logMoveResource(NodeActionSupport::actingUser(connection), *node, oldParent, newParent);
}

void ServerActionNodeHostChange::performDocumentSync(ServerDocumentConnection& connection)
{
    const std::shared_ptr<ServerNode> newParent =
        m_message.hostWireId ? connection.nodeIds().findObjectByReadId(m_message.hostWireId) : nullptr;
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node " + std::to_string(m_message.wireId) + " not found");
    // A refused move is undone on the client by telling it where the node is.
    const auto tellCurrentParent = [&] {
        if (const std::shared_ptr<ServerNode> current = node->parent())
            connection.parentChange(node, current);
    };
    if (isCircular(*node, newParent)) {
        tellCurrentParent();
        return;
    }
    if (!newParent && m_message.hostWireId != 0) {
        const std::shared_ptr<ServerNode> current = node->parent();
        if (!current)
            throw std::logic_error("New parent node " + std::to_string(m_message.hostWireId) + " not found");
        Ferrow::Trace::info("ServerActionNodeHostChange::performDocumentSync # %u # new parent has been lost, "
                            "reparenting to old (%s >>> %s)",
                            connection.connectionId(), current->name.constData(), node->name.constData());
        connection.parentChange(node, current);
        return;
    }
    if (!connection.isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent) ||
        (newParent && NodeActionSupport::siblingOfName(*newParent, node->name, node->guid))) {
        tellCurrentParent();
        return;
    }
    connection.document()->runOnBehalfOf(&connection, [&] { node->changeParentNode(newParent); });
}

} // namespace Korrin

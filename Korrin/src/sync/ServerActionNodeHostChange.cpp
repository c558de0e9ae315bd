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

namespace Korrin {

void ServerActionNodeHostChange::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    const std::shared_ptr<ServerNode> newParent =
        m_message.hostWireId ? state.findNodeByReadId(m_message.hostWireId) : nullptr;
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node " + std::to_string(m_message.wireId) + " not found");
    if (newParent) {
        if (ServerIndex::isTrashFolder(newParent.get()) && ServerIndex::isHomeFolder(node.get()))
            throw std::invalid_argument("A home folder can't be removed.");
        if (newParent == node || newParent->hasAncestor(node.get()))
            throw std::invalid_argument("Circular reparenting not allowed");
    } else if (m_message.hostWireId != 0) {
        throw std::logic_error("New parent not found");
    }
    if (connection.document()->documentType() == "client-state")
        throw std::invalid_argument("Reparanting nodes inside client-state document is not allowed");
    if (!connection.isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent))
        throw PermissionDeniedError("Permission denied");
    // A committed node without a parent would be stored apart from the tree and never shown again.
    if (!newParent)
        throw std::invalid_argument("Reparenting to no parent not allowed");
    if (ServerIndex::isInTrashFolder(newParent.get()))
        throw PermissionDeniedError("Adding new items to trashed folder is not allowed");
    // As for a new node: a sibling that an earlier action of the commit deletes gives its name free. Run again
    // as the move is applied, this also refuses a second node of the commit moved under the same name.
    if (const auto sibling = NodeActionSupport::siblingOfName(*newParent, node->name, node->guid);
        sibling && !state.isDeleted(sibling->id()))
        throw DuplicateError(NodeActionSupport::kNameTaken);
    state.reparentNode(node, newParent);
    const int trashOwner = ServerIndex::isTrashFolder(newParent.get());
    if (trashOwner == 0) {
        if (node->isFolder())
            state.trackFolderRename(node, newParent, QString());
        else if (node->isCanvasDocument())
            state.trackCanvasRename(node, newParent, QString());
    } else if (trashOwner != NodeActionSupport::userId(connection)) {
        throw PermissionDeniedError("User must use own trash folder");
    }
}

void ServerActionNodeHostChange::performInTransaction(ServerDocumentConnection& connection,
                                                      ServerTransactionState& state)
{
    validate(connection, state);
    const std::shared_ptr<ServerNode> newParent =
        m_message.hostWireId ? connection.nodeIds().findObjectByReadId(m_message.hostWireId) : nullptr;
    const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node not found");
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
    if (newParent && (newParent == node || newParent->hasAncestor(node.get()))) {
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

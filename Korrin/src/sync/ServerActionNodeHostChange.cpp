#include "sync/ServerActionNodeHostChange.h"

#include "sync/ServerActionNodeIntroduce.h"
#include "sync/ServerNodeActionSupport_p.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "accounts/AuditLog.h"
#include "core/KorrinErrors.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"

#include "ferrow/Trace.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace Korrin {

namespace {

// A move below the node itself or one of its descendants would cut the subtree off the tree.
bool isCircular(const ServerNode& node, const std::shared_ptr<ServerNode>& newParent)
{
    return newParent && (newParent.get() == &node || newParent->hasAncestor(&node));
}

} // namespace

bool ServerActionNodeHostChange::isRootDetach(ServerDocumentConnection& connection,
                                              const std::shared_ptr<ServerNode>& node) const
{
    return isDetach() && node == connection.document()->rootNode();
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
    // A detach needs no right of its own: the commit is refused unless a later move, checked as any, puts the
    // node somewhere.
    if (!newParent)
        return;
    if (!connection.isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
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
    if (isRootDetach(connection, node))
        return;
    checkMove(connection, state, node, newParent);
    if (!newParent) {
        state.detachNode(node, this);
        return;
    }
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
    // A validated commit needs no detach where it stands (see moveStraightWhereNeeded): each goes with the
    // node's next move.
    if (isDetach())
        return;
    // The validation checked the move on the tree as the earlier actions would leave it; the same checks guard
    // the tree they did leave.
    checkMove(connection, state, node, newParent);
    if (ServerTransactionUndo* undo = state.undo())
        undo->recordNode(node);
    const std::shared_ptr<ServerNode> oldParent = node->parent();
    node->changeParentNode(newParent);
    if (AuditLog* audit = NodeActionSupport::auditLog(connection))
        audit->logMoveResource(NodeActionSupport::actingUser(connection), *node, oldParent, newParent);
}

ServerTransaction::ActionList ServerActionNodeHostChange::moveStraightWhereNeeded(const ServerTransaction::ActionList& actions,
                                                                                  const ServerTransactionState& state)
{
    const auto moveAt = [&](size_t i) { return dynamic_cast<ServerActionNodeHostChange*>(actions[i].get()); };
    ServerTransaction::ActionList result;
    std::unordered_set<const ServerNodeSyncAction*> dropped;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (dropped.count(actions[i].get()) != 0)
            continue;
        ServerActionNodeHostChange* detach = moveAt(i);
        if (!detach || !detach->isDetach() || !state.needsDetach(detach)) {
            result.push_back(actions[i]);
            continue;
        }
        // The node's next move to a parent takes its place; detaches of the node before that one go with it, and
        // so does the introduction of that parent (the client library names a parent right before the move).
        ServerActionNodeHostChange* next = nullptr;
        std::vector<const ServerNodeSyncAction*> between;
        size_t j = i + 1;
        for (; j < actions.size() && !next; ++j) {
            ServerActionNodeHostChange* later = moveAt(j);
            if (!later || later->m_message.wireId != detach->m_message.wireId)
                continue;
            if (later->isDetach())
                between.push_back(later);
            else
                next = later;
        }
        if (!next) {
            result.push_back(actions[i]);
            continue;
        }
        for (size_t k = i + 1; k < j; ++k) {
            auto* naming = dynamic_cast<ServerActionNodeIntroduce*>(actions[k].get());
            if (naming && naming->message().wireId == next->m_message.hostWireId) {
                result.push_back(actions[k]);
                dropped.insert(naming);
            }
        }
        auto straight = std::make_shared<ServerActionNodeHostChange>();
        straight->m_message = next->m_message;
        dropped.insert(next);
        dropped.insert(between.begin(), between.end());
        result.push_back(straight);
    }
    return result;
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
    // In a document that demands transactions a detach arrives only in a transaction whose validation checked
    // that a later move, allowed as any, puts the node somewhere.
    const bool validatedDetach = !newParent && connection.document()->demandsTransactions();
    if ((!validatedDetach && !connection.isAllowed(MESSAGE_NODE_HOST_CHANGE, *node, newParent)) ||
        (newParent && NodeActionSupport::siblingOfName(*newParent, node->name, node->guid))) {
        tellCurrentParent();
        return;
    }
    connection.document()->runOnBehalfOf(&connection, [&] { node->changeParentNode(newParent); });
}

} // namespace Korrin

#include "sync/ServerActionNodeIntroduce.h"

#include "sync/ClientStateChangeHandler.h"
#include "sync/PlannedPermissionTree.h"
#include "sync/ServerNodeActionSupport_p.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"
#include "core/KorrinErrors.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "documents/json/JSONStorageDocument.h"

#include "ferrow/Trace.h"

#include <stdexcept>
#include <string>

namespace Korrin {

namespace {

using NodeActionSupport::kNameTaken;
using NodeActionSupport::userId;

void refuseToClient(ServerDocumentConnection& connection, const QByteArray& guid)
{
    MessageNodeDeleteByGuid refusal;
    refusal.guid = guid;
    refusal.reason = MessageNodeDeleteByGuid::Deleted;
    connection.sendMessage(refusal);
}

// The acting user's right to create a canvas in the folder where the commit's earlier actions leave it, on
// a server with a permission manager.
void requireCanvasCreation(ServerDocumentConnection& connection, const ServerTransactionState& state,
                           const ServerNode* folder)
{
    PermissionManager* permissions = connection.permissionManager();
    if (permissions && (!folder || !permissions->isAllowed(NodeActionSupport::actingUser(connection),
                                                           FolderAction::CreateCanvas, state.permissionTree().of(*folder))))
        throw PermissionDeniedError("Permission denied");
}

} // namespace

void ServerActionNodeIntroduce::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    if (m_message.guid.isEmpty())
        throw std::logic_error("Empty GUID");
    if (connection.document()->hasNodeBeenDeleted(m_message.guid))
        throw std::invalid_argument("Node has been deleted");
    // A node that an earlier action of the commit deleted does not come back under its guid.
    if (state.findNodeByGuid(m_message.guid, true) && !state.findNodeByGuid(m_message.guid, false))
        throw std::invalid_argument("Node has been deleted");
    if (const std::shared_ptr<ServerNode> known = state.findNodeByGuid(m_message.guid, false)) {
        if (known->type != m_message.typeName)
            throw std::logic_error("Type mismatch");
        state.addNodeByReadId(m_message.wireId, known->guid, known);
        return;
    }
    if (isOwnHost())
        throw std::invalid_argument("A node can't be its own host");
    const std::shared_ptr<ServerNode> parent = m_message.hostWireId ? state.findNodeByReadId(m_message.hostWireId)
                                                                    : nullptr;
    // A host that is not there (unknown, or deleted by an earlier action of the commit) would leave the node
    // out of the tree.
    if (m_message.hostWireId != 0 && !parent)
        throw std::logic_error("Node " + std::to_string(m_message.hostWireId) + " not found");
    const std::shared_ptr<ServerNode> node =
        NodeActionSupport::newNode(connection, m_message.guid, m_message.typeName, m_message.name);
    // The trash and the names as the earlier actions of the commit leave them: a folder moved into the trash
    // takes no new node, a sibling deleted or moved away gives its name free, an earlier new node takes it.
    if (parent && (state.trashOwnerAbove(parent) != 0 || ServerIndex::isTrashFolder(parent.get())))
        throw PermissionDeniedError("Creating new nodes inside trash is not allowed");
    if (!connection.isAllowed(MESSAGE_NODE_INTRODUCE, *node, parent, &state.permissionTree()))
        throw PermissionDeniedError("Permission denied");
    if (parent && state.siblingOfName(*parent, m_message.name, m_message.guid))
        throw DuplicateError(kNameTaken);
    if (node->isCanvasDocument()) {
        prepareNewCanvas(connection, state, node, parent);
    } else if (node->isFolder()) {
        node->setIntAttribute("owner", userId(connection));
        state.trackFolderRename(node, parent, QString());
    } else if (node->type == "vantor_action") {
        state.trackVantorAction(node);
    } else if (connection.document()->documentType() == "client-state") {
        ClientStateChangeHandler::validateCreator(connection, state);
    }
    state.addNodeByReadId(m_message.wireId, node->guid, node);
    state.placeNewNode(node, parent);
}

void ServerActionNodeIntroduce::prepareNewCanvas(ServerDocumentConnection& connection, ServerTransactionState& state,
                                                 const std::shared_ptr<ServerNode>& canvasNode,
                                                 const std::shared_ptr<ServerNode>& parent)
{
    if (!parent)
        throw std::invalid_argument("Canvas can't be the root element");
    // Checked on the folder where the commit's earlier actions leave it, as the commit files the canvas there:
    // a new folder they leave without a parent takes none, refused before anything is applied.
    requireCanvasCreation(connection, state, parent.get());
    const ActingUser& user = NodeActionSupport::actingUser(connection);
    const std::shared_ptr<SyncServerHost> server = NodeActionSupport::server(connection);
    if (!server || !server->documents())
        throw std::runtime_error("Server is gone");
    const std::shared_ptr<ServerDocument> document = ServerDocument::create(server->typeRegistry(), server->documentHost());
    // Both times first: the changes of the new tree below fall within the change time's resolution, so they
    // leave it equal to the creation time instead of a moment before it.
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    document->setCreatedTimestamp(now);
    document->setModifiedTimestamp(now);
    document->setDocumentType("qv-brevia");
    document->setId(generateUuid());
    // The registry refuses an id it holds: refused here, the commit fails before its earlier actions are applied.
    if (server->documents()->findDocumentById(document->id()))
        throw std::runtime_error("Failed to add document");
    document->setVersion(JSONStorageDocument::currentJSONVersion("qv-brevia"));

    const QByteArray rootId = generateUuid();
    auto root = std::make_shared<ServerNode>(document.get());
    root->name = rootId;
    root->guid = rootId;
    root->type = "brevia_shared_canvas";
    document->setRootNode(root);
    document->setStored(true);

    canvasNode->setStringAttribute("canvas-id", QString::fromUtf8(document->id()));
    canvasNode->setIntAttribute("owner", user.user.id);
    canvasNode->setStringAttribute("link-permission", QStringLiteral("None"));
    state.addNewCanvas(document, canvasNode, parent);
}

void ServerActionNodeIntroduce::performInTransaction(ServerDocumentConnection& connection,
                                                     ServerTransactionState& state)
{
    ServerTransactionUndo* undo = state.undo();
    if (const std::shared_ptr<ServerNode> known = connection.nodeIds().findObjectByGuid(m_message.guid)) {
        if (undo)
            undo->recordNode(known);
        connection.nodeIds().addItemByReadId(m_message.wireId, known->guid, known->id(), known);
        return;
    }
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node not found");
    const std::shared_ptr<ServerNode> parent =
        m_message.hostWireId ? connection.nodeIds().findObjectByReadId(m_message.hostWireId) : nullptr;
    // The validation refused a name taken where the earlier actions put the nodes; this guards the tree.
    if (parent && NodeActionSupport::siblingOfName(*parent, node->name, node->guid))
        throw DuplicateError(kNameTaken);
    if (undo)
        undo->recordNode(node);
    connection.nodeIds().addItemByReadId(m_message.wireId, node->guid, node->id(), node);
    if (parent)
        parent->addChildNode(node, true);
    if (node->isCanvasDocument()) {
        createNewCanvas(connection, state, node);
    } else if (node->isFolder() && parent) {
        if (AuditLog* audit = NodeActionSupport::auditLog(connection))
            audit->logCreateFolder(NodeActionSupport::actingUser(connection), *node, *parent);
    }
    if (!undo)
        connection.ensureThatNodeIsIntroduced(node, false, false, ServerDocumentConnection::IntroduceOnlyId);
}

void ServerActionNodeIntroduce::createNewCanvas(ServerDocumentConnection& connection, ServerTransactionState& state,
                                                const std::shared_ptr<ServerNode>& canvasNode)
{
    const ServerTransactionState::NewCanvas& canvas = state.findNewCanvas(canvasNode);
    const std::shared_ptr<ServerNode> parent = canvasNode->parent();
    const ActingUser& user = NodeActionSupport::actingUser(connection);
    requireCanvasCreation(connection, state, parent.get());
    const std::shared_ptr<SyncServerHost> server = NodeActionSupport::server(connection);
    // A commit tried on its muted document only asks whether the canvas could be added.
    if (!server || !server->documents() ||
        (connection.document()->isMuted() ? server->documents()->findDocumentById(canvas.document->id()) != nullptr
                                          : !server->documents()->addDocument(canvas.document, true)))
        throw std::runtime_error("Failed to add document");
    if (AuditLog* audit = NodeActionSupport::auditLog(connection); audit && parent)
        audit->logCreateCanvas(user, QString::fromUtf8(canvas.document->id()), canvas.document->name(), *parent);
}

void ServerActionNodeIntroduce::performDocumentSync(ServerDocumentConnection& connection)
{
    if (m_message.guid.isEmpty()) {
        connection.clientConnection()->stopAfterError(QStringLiteral("Trying to introduce a node with empty guid"));
        return;
    }
    const std::shared_ptr<ServerDocument>& document = connection.document();
    if (document->hasNodeBeenDeleted(m_message.guid)) {
        refuseToClient(connection, m_message.guid);
        return;
    }
    if (const std::shared_ptr<ServerNode> known = connection.nodeIds().findObjectByGuid(m_message.guid)) {
        if (known->type != m_message.typeName)
            throw std::logic_error("ServerActionNodeIntroduce::performDocumentSync # type mismatch");
        connection.nodeIds().addItemByReadId(m_message.wireId, known->guid, known->id(), known);
        return;
    }
    if (document->demandsTransactions()) {
        Ferrow::Trace::error("ServerActionNodeIntroduce # Tried to create a new node outside a transaction [type: %s]",
                             m_message.typeName.constData());
        return;
    }
    if (isOwnHost()) {
        Ferrow::Trace::warning("ServerActionNodeIntroduce::performDocumentSync # Node %s named as its own host",
                               m_message.guid.constData());
        refuseToClient(connection, m_message.guid);
        return;
    }
    const std::shared_ptr<ServerNode> parent =
        m_message.hostWireId ? connection.nodeIds().findObjectByReadId(m_message.hostWireId) : nullptr;
    // A host the server does not hold (deleted by another client meanwhile): the node would be in no tree.
    if (m_message.hostWireId && !parent) {
        refuseToClient(connection, m_message.guid);
        return;
    }
    const std::shared_ptr<ServerNode> node =
        NodeActionSupport::newNode(connection, m_message.guid, m_message.typeName, m_message.name);
    const bool transient = parent && parent->isTransient();
    node->setIsTransientNode(transient);
    if (!connection.isAllowed(MESSAGE_NODE_INTRODUCE, *node, parent) ||
        (parent && NodeActionSupport::siblingOfName(*parent, m_message.name, m_message.guid))) {
        refuseToClient(connection, m_message.guid);
        return;
    }
    connection.nodeIds().addItemByReadId(m_message.wireId, node->guid, node->id(), node);
    const auto attach = [&] {
        document->applyChange(ServerDocumentChange::nodeAdded(parent, node), ChangeOriginator::client(connection));
    };
    if (transient) {
        attach();
    } else {
        std::shared_ptr<ServerAttributeSimple> owner;
        if (NodeActionSupport::hasOwnerAttribute(*node))
            owner = node->setAttributeValue<int>("owner", userId(connection));
        if (parent)
            attach();
        if (owner)
            connection.attributeSimpleChanged(owner);
    }
    connection.ensureThatNodeIsIntroduced(node, false, false, ServerDocumentConnection::IntroduceOnlyId);
}

void ServerActionNodeIntroduce::validateForward(ServerDocumentConnection&, ServerDocumentConnection& target,
                                                ServerTransactionState& state)
{
    // The creator's node of that guid, or the one the commit's validation found or made.
    std::shared_ptr<ServerNode> node = target.nodeIds().findObjectByGuid(m_message.guid);
    if (!node)
        node = state.findNodeByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Node not found");
    if (!target.isNodeSupportedByClient(node))
        throw std::logic_error("Node is not supported by validating connection");
}

void ServerActionNodeIntroduce::forward(ServerDocumentConnection&, ServerDocumentConnection&, ServerTransactionState&)
{
}

} // namespace Korrin

/*
 * Gives a document its root node, or binds the sender's wire id to the root it already has when
 * the guids match. In a commit, validation builds the node and keeps it in the transaction state,
 * and the later apply step fetches it from there by wire id and attaches it. Outside a commit one
 * call does both. The two paths share the helpers for finding, building and attaching the root.
 */
#include "sync/ServerActionNodeIntroduceRoot.h"

#include "sync/ServerNodeActionSupport_p.h"
#include "sync/ServerTransactionState.h"
#include "sync/ServerTransactionUndo.h"

#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"

#include <stdexcept>

namespace Korrin {

namespace {

constexpr const char* kReplaceRefusal = "Can't replace document root";

} // namespace

// Three outcomes: with a root of guid A, a message for A returns that root, one for B throws with
// the caller's text, and a document without a root gives null, which tells the caller to create
// one.
std::shared_ptr<ServerNode> ServerActionNodeIntroduceRoot::existingRoot(const ServerDocumentConnection& connection,
                                                                        const char* refusal) const
{
    const std::shared_ptr<ServerNode>& root = connection.document()->rootNode();
    if (root && root->guid != m_message.guid)
        throw std::invalid_argument(refusal);
    return root;
}

// Only builds the node; the document stays unchanged until attachRoot, so a caller can still drop
// the node when permission is denied.
std::shared_ptr<ServerNode> ServerActionNodeIntroduceRoot::createRoot(ServerDocumentConnection& connection) const
{
    auto node = NodeActionSupport::newNode(connection, m_message.guid, m_message.typeName, m_message.name);
    // A client-state document remembers which connection made it: that one approves changes of others.
    if (connection.document()->documentType() == "client-state")
        node->setMetadata(QStringLiteral("creator_connection_id"), connection.connectionId());
    return node;
}

void ServerActionNodeIntroduceRoot::attachRoot(ServerDocumentConnection& connection,
                                               const std::shared_ptr<ServerNode>& node)
{
    std::shared_ptr<ServerAttributeSimple> owner;
    // The owner is set while the node is still outside the document, so the root is never in place
    // without it; the change is announced further down, once the root is known.
    if (NodeActionSupport::hasOwnerAttribute(*node))
        owner = node->setAttributeValue<int>("owner", NodeActionSupport::userId(connection));
    connection.document()->setRootNode(node);
    // A commit tried on its muted document makes the root for its later actions only.
    if (connection.document()->isMuted())
        return;
    connection.rootAddedToDocument();
    if (owner)
        connection.attributeSimpleChanged(owner);
}

void ServerActionNodeIntroduceRoot::validate(ServerDocumentConnection& connection, ServerTransactionState& state)
{
    if (m_message.guid.isEmpty())
        throw std::logic_error("Trying to introduce a root node with empty guid");
    // Introducing the same root again is no error: the state just learns the sender's wire id for
    // it, and no permission is asked since nothing is created.
    if (const std::shared_ptr<ServerNode> root = existingRoot(connection, kReplaceRefusal)) {
        state.addNodeByReadId(m_message.wireId, root->guid, root);
        return;
    }
    const std::shared_ptr<ServerNode> node = createRoot(connection);
    if (!connection.isAllowed(MESSAGE_NODE_INTRODUCE_ROOT, *node, nullptr))
        throw PermissionDeniedError("Permission denied");
    state.addNodeByReadId(m_message.wireId, node->guid, node);
    state.addRoot(node);
}

void ServerActionNodeIntroduceRoot::performInTransaction(ServerDocumentConnection& connection,
                                                         ServerTransactionState& state)
{
    // An earlier action of the commit may have given the document another root.
    ServerTransactionUndo* undo = state.undo();
    if (const std::shared_ptr<ServerNode> root = existingRoot(connection, kReplaceRefusal)) {
        if (undo)
            undo->recordNode(root);
        connection.nodeIds().addItemByReadId(m_message.wireId, root->guid, root->id(), root);
        return;
    }
    // The root the validation made; the sender's later actions of the commit name it by its read id.
    const std::shared_ptr<ServerNode> node = state.findNodeByReadId(m_message.wireId);
    if (!node)
        throw std::logic_error("Root not found");
    // Recorded ahead of the registration and attachRoot, which change the read ids, the owner
    // attribute and the document's root: the undo needs the state from before them.
    if (undo) {
        undo->recordRoot();
        undo->recordNode(node);
        undo->recordAttributes(node);
    }
    connection.nodeIds().addItemByReadId(m_message.wireId, node->guid, node->id(), node);
    attachRoot(connection, node);
}

void ServerActionNodeIntroduceRoot::performDocumentSync(ServerDocumentConnection& connection)
{
    if (m_message.guid.isEmpty()) {
        connection.clientConnection()->stopAfterError(
            QStringLiteral("Trying to introduce a root node with empty guid"));
        return;
    }
    connection.document()->runOnBehalfOf(&connection, [&] {
        if (const std::shared_ptr<ServerNode> root =
                existingRoot(connection, "ServerActionNodeIntroduceRoot::performDocumentSync # replacing root(!)")) {
            connection.nodeIds().addItemByReadId(m_message.wireId, root->guid, root->id(), root);
            return;
        }
        const std::shared_ptr<ServerNode> node = createRoot(connection);
        if (!connection.isAllowed(MESSAGE_NODE_INTRODUCE_ROOT, *node, nullptr))
            return;
        // Reached only with permission granted, so a denied node leaves neither a read id nor a
        // root behind.
        connection.nodeIds().addItemByReadId(m_message.wireId, node->guid, node->id(), node);
        attachRoot(connection, node);
    });
}

// The commit's validation has checked the introduction; the creator receives the root with the forwarded frame.
void ServerActionNodeIntroduceRoot::validateForward(ServerDocumentConnection&, ServerDocumentConnection&,
                                                    ServerTransactionState&)
{
}

void ServerActionNodeIntroduceRoot::forward(ServerDocumentConnection&, ServerDocumentConnection&,
                                            ServerTransactionState&)
{
}

} // namespace Korrin

/*
 * Passes changes in a server document on to one client and withholds the nodes and attributes its
 * acting user may not see. Most change methods look up the item's wire id in m_nodeIds or
 * m_attributeIds; 0 means that the client does not know the item, which is then introduced before
 * or instead of the change message. The two visibility checks draw on the connection's acting user
 * and permission manager. Hiding or deleting a node drops the ids of its whole subtree, so that a
 * later change starts again from an introduction. The id tables are used without a lock, which is
 * why the methods that touch them belong on the main thread.
 */
#include "sync/ServerDocumentConnection.h"

#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeUnlock.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "sync/SyncServerHost.h"
#include "sync/EncodedAttributeChange.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <stdexcept>

namespace Korrin {

namespace {

// The acting user with this id is refused the email attribute of transient user nodes.
constexpr int kGuestUserId = 100;

} // namespace

// Permissions hide nodes of the server index alone: a transient node, or a node of another kind of
// document, is visible before the server is even looked at. Within the index a missing server
// hides the node, a missing permission manager shows it, and otherwise the acting user's right on
// the matching permission node decides.
bool ServerDocumentConnection::isNodeVisibleToClient(const ServerNode& node) const
{
    if (node.isTransient() || !m_document->isServerIndex())
        return true;
    if (!m_clientConnection.server()) {
        Ferrow::Trace::error("ServerDocumentConnection::isNodeVisibleToClient # null server");
        return false;
    }
    if (!m_permissionManager)
        return true;
    // A node the permission manager cannot judge stays hidden.
    const auto& permissionNodeOf = m_clientConnection.services()->permissionNodeOf;
    const PermissionNode* permissionNode = permissionNodeOf ? permissionNodeOf(node) : nullptr;
    return permissionNode && m_permissionManager->isNodeVisibleToUser(m_clientConnection.actingUser(), *permissionNode);
}

// Filters two attributes and lets others through: email on a transient user node of the server
// index, and canvas-id in a client state, which is visible only if the canvas it names is. It is
// not const because refusing a canvas-id can record the attribute in m_pendingCanvasIdAttributes,
// so a call may change state.
bool ServerDocumentConnection::isAttributeVisibleToClient(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_document->isServerIndex() && attribute->name() == "email") {
        const std::shared_ptr<ServerNode> host = attribute->parentNode();
        if (host && host->isTransient() && host->type == "user")
            return m_clientConnection.actingUser().user.id != kGuestUserId;
    }
    if (!m_document->isClientState() || attribute->name() != "canvas-id")
        return true;
    const std::shared_ptr<SyncServerHost> server = m_clientConnection.server();
    if (!server) {
        Ferrow::Trace::error("ServerDocumentConnection::isAttributeVisibleToClient # null server");
        return false;
    }
    // The default is the reverse of the one in isNodeVisibleToClient: without a permission manager
    // a canvas-id stays hidden.
    if (!m_permissionManager)
        return false;
    ServerAttributeSimple* simple = attribute->asSimpleAttribute();
    if (!simple) {
        Ferrow::Trace::error("ServerDocumentConnection::isAttributeVisibleToClient # wrong type for canvas-id attribute");
        return false;
    }
    const std::optional<QString> canvasId = simple->value<QString>();
    const auto& findCanvas = m_clientConnection.services()->findCanvasNode;
    if (!canvasId || !findCanvas)
        return false;
    // The value is resolved to a node because permissions are judged on nodes. An id that finds no
    // canvas is refused without being recorded, as the record below is keyed by the canvas found.
    const std::shared_ptr<ServerNode> canvas = findCanvas(canvasId->toUtf8());
    if (!canvas)
        return false;
    const auto& permissionNodeOf = m_clientConnection.services()->permissionNodeOf;
    const PermissionNode* permissionNode = permissionNodeOf ? permissionNodeOf(*canvas) : nullptr;
    if (permissionNode && m_permissionManager->isNodeVisibleToUser(m_clientConnection.actingUser(), *permissionNode))
        return true;
    // The canvas exists but the user may not see it, so the refused attribute is kept under the
    // canvas's id, where it can be found again by canvas. The map is made on the first such
    // refusal and costs a null pointer until then.
    if (!m_pendingCanvasIdAttributes)
        m_pendingCanvasIdAttributes = std::make_unique<PendingCanvasIdAttributes>();
    (*m_pendingCanvasIdAttributes)[canvas->id()].insert(attribute);
    return false;
}

// Hides a known subtree from the bottom up, with one message for each node. Children must come
// first: nodeDeleted on the parent erases the ids of all its descendants, after which the test
// below would find 0 for each child and send nothing for it.
void ServerDocumentConnection::hideNodeRecursive(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const ServerNode::ChildMap children = node->children();
    for (const auto& [name, child] : children) {
        // A child without a wire id is unknown to the client, so it and what lies below it need no
        // message.
        if (m_nodeIds.writeIdByLocalId(*child) != 0)
            hideNodeRecursive(child);
    }
    nodeDeleted(node, NodeHidden);
}

// Tells the client that the node is gone, naming it by GUID rather than by wire id, and then
// forgets the ids of the subtree. Any reason other than NodeHidden goes out as Deleted.
void ServerDocumentConnection::nodeDeleted(const std::shared_ptr<ServerNode>& node, DeleteReason reason)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageNodeDeleteByGuid message;
    message.guid = node->guid;
    message.reason = reason == NodeHidden ? MessageNodeDeleteByGuid::NoLongerVisible : MessageNodeDeleteByGuid::Deleted;
    sendMessage(message);
    eraseAllLinks(node);
}

// Walks all descendants, including those never introduced, and drops node and attribute ids. An id
// left behind would make a later change look like one to a known item, and it would go out under
// an id the client no longer holds.
void ServerDocumentConnection::eraseAllLinks(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_nodeIds.eraseByLocalId(*node);
    for (const auto& [name, attribute] : node->attributes())
        m_attributeIds.eraseByLocalId(*attribute);
    for (const auto& [name, child] : node->children())
        eraseAllLinks(child);
}

void ServerDocumentConnection::childNodeAdded(const std::shared_ptr<ServerNode>&, const std::shared_ptr<ServerNode>& child)
{
    FERROW_ASSERT_MAIN_THREAD();
    ensureThatNodeIsIntroduced(child, true, false, IntroduceFull);
}

void ServerDocumentConnection::childAttributeAdded(const std::shared_ptr<ServerNode>&,
                                                   const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    ensureThatAttributeIsIntroduced(attribute, true, IntroduceFull);
}

// Has three outcomes: the client gets the host change, loses the node because the new parent is
// unknown to it, or hears nothing because it does not know the node. A null newParent is sent as
// host wire id 0.
void ServerDocumentConnection::parentChange(const std::shared_ptr<ServerNode>& node,
                                            const std::shared_ptr<ServerNode>& newParent)
{
    FERROW_ASSERT_MAIN_THREAD();
    ensureThatNodeIsIntroduced(node, false, false, IntroduceFull);
    uint32_t parentWriteId = 0;
    if (newParent) {
        ensureThatNodeIsIntroduced(newParent, false, false, IntroduceFull);
        parentWriteId = m_nodeIds.writeIdByLocalId(*newParent);
    }
    // Read after both introductions, since either may have given the node its id.
    const uint32_t writeId = m_nodeIds.writeIdByLocalId(*node);
    // The parent still has no id after the attempt to introduce it, so the client has no place for
    // the node. A node it already knows is taken away with its known descendants.
    if (newParent && parentWriteId == 0) {
        if (writeId != 0)
            hideNodeRecursive(node);
        return;
    }
    if (writeId == 0)
        return;
    MessageNodeHostChange message;
    message.hostWireId = parentWriteId;
    message.wireId = writeId;
    sendMessage(message);
}

void ServerDocumentConnection::nodeMovedIn(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A node the client knows had its host change sent, or was hidden, before the move.
    if (m_nodeIds.writeIdByLocalId(*node) == 0)
        ensureThatNodeIsIntroduced(node, true, false, IntroduceFull);
}

void ServerDocumentConnection::attributeSimpleChanged(const std::shared_ptr<ServerAttributeSimple>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> host = attribute->parentNode();
    attributeSimpleChangedUnder(attribute, host.get());
}

// Sends the new value of a simple attribute, judged under the given host. With no host, or one
// hidden from the client, the change is dropped; an attribute the client does not know is
// introduced in place of the change message.
void ServerDocumentConnection::attributeSimpleChangedUnder(const std::shared_ptr<ServerAttributeSimple>& attribute,
                                                           ServerNode* host)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!host || !isNodeVisibleToClient(*host))
        return;
    const uint32_t writeId = m_attributeIds.writeIdByLocalId(*attribute);
    if (writeId == 0) {
        ensureThatAttributeIsIntroduced(attribute, false, IntroduceFull);
        return;
    }
    // A known attribute that the client may no longer see is blanked, as at its introduction. Only the server
    // index and client states filter attributes; any other document's change skips the check.
    if ((m_document->isServerIndex() || m_document->isClientState()) && !isAttributeVisibleToClient(attribute)) {
        blankInvisibleAttribute(attribute, m_nodeIds.writeIdByLocalId(*host));
        return;
    }
    // The message bytes are shared by every receiver of the change; only the wire id is this client's.
    sendEncoded(MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, EncodedAttributeChange::of(*attribute),
                {{EncodedAttributeChange::kWireIdOffset, writeId}});
}

// Gives the wire id under which a vector change may be sent, or 0 when the caller must send
// nothing. An attribute introduced just now also gives 0: if that introduction carries the current
// elements, an insert sent after it would add the new element a second time.
uint32_t ServerDocumentConnection::vectorWriteId(const std::shared_ptr<ServerAttributeVectorContainer>& attribute)
{
    uint32_t writeId = m_attributeIds.writeIdByLocalId(*attribute);
    if (writeId != 0)
        return writeId;
    if (ensureThatAttributeIsIntroduced(attribute, false, IntroduceFull) != AlreadyIntroduced)
        return 0;
    return m_attributeIds.writeIdByLocalId(*attribute);
}

// Must be called after the insertion, since the value is read back from the vector at index.
void ServerDocumentConnection::attributeVectorElementInserted(
    const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const uint32_t writeId = vectorWriteId(attribute)) {
        MessageAttributeVectorElementInsert message;
        message.wireId = writeId;
        message.index = index;
        message.value = attribute->at(index);
        sendMessage(message);
    }
}

void ServerDocumentConnection::attributeVectorElementChanged(
    const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const uint32_t writeId = vectorWriteId(attribute)) {
        MessageAttributeVectorElementChanged message;
        message.wireId = writeId;
        message.index = index;
        message.value = attribute->at(index);
        sendMessage(message);
    }
}

// Carries the index alone, as the erased element can no longer be read from the vector.
void ServerDocumentConnection::attributeVectorElementErased(
    const std::shared_ptr<ServerAttributeVectorContainer>& attribute, uint32_t index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const uint32_t writeId = vectorWriteId(attribute)) {
        MessageAttributeVectorElementErased message;
        message.wireId = writeId;
        message.index = index;
        sendMessage(message);
    }
}

// Replaces the client's whole vector instead of one element, and is dropped when the attribute has
// no parent or the parent is hidden.
void ServerDocumentConnection::attributeVectorChanged(const std::shared_ptr<ServerAttributeVectorContainer>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ServerNode> host = attribute->parentNode();
    if (!host || !isNodeVisibleToClient(*host))
        return;
    if (const uint32_t writeId = vectorWriteId(attribute)) {
        MessageAttributeVectorChanged message;
        message.wireId = writeId;
        message.elementCount = attribute->count();
        message.elements = attribute->elements();
        sendMessage(message);
    }
}

// Sends the attribute's lock with the connection that holds it. An unknown attribute is introduced
// by id only, and unlike in vectorWriteId a fresh introduction does not end the call: the lock
// message still follows, under the id just given.
void ServerDocumentConnection::addLockedAttribute(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    uint32_t writeId = m_attributeIds.writeIdByLocalId(*attribute);
    if (writeId == 0) {
        if (ensureThatAttributeIsIntroduced(attribute, false, IntroduceOnlyId) == NotIntroduced)
            return;
        writeId = m_attributeIds.writeIdByLocalId(*attribute);
    }
    MessageAttributeLock message;
    message.wireId = writeId;
    message.connectionId = attribute->lock().holder();
    sendMessage(message);
}

// Mirrors addLockedAttribute, but introduces an unknown attribute in full. Only NotIntroduced
// stops the unlock message, because there is then no id to send it under.
void ServerDocumentConnection::attributeUnLocked(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    uint32_t writeId = m_attributeIds.writeIdByLocalId(*attribute);
    if (writeId == 0) {
        if (ensureThatAttributeIsIntroduced(attribute, false, IntroduceFull) == NotIntroduced)
            return;
        writeId = m_attributeIds.writeIdByLocalId(*attribute);
    }
    MessageAttributeUnlock message;
    message.wireId = writeId;
    sendMessage(message);
}

// Keeps m_lockedAttributes up to date and sends nothing; the messages to the client come from
// addLockedAttribute and attributeUnLocked.
void ServerDocumentConnection::attributeWasLocked(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_lockedAttributes.insert(attribute);
}

void ServerDocumentConnection::attributeWasUnlocked(const std::shared_ptr<ServerAttribute>& attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_lockedAttributes.erase(attribute);
}

} // namespace Korrin

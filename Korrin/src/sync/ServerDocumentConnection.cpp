/*
 * Runs one client's subscription to one document from set-up to clean-up. Incoming actions pass
 * through receiveAction, which drops them, adds them to a transaction or performs them at once,
 * while outgoing messages activate this document on the node-sync handler before they are queued
 * there. Access events introduce or hide index nodes, release waiting canvas ids and refresh the
 * view-only flag. An instance has to come from create, because init needs the weak self reference,
 * and finish ends the subscription while the connection object may live on.
 */
#include "sync/ServerDocumentConnection.h"

#include "accounts/PermissionManager.h"
#include "core/DocumentState.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageObject.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"
#include "sync/SyncServerHost.h"
#include "sync/ServerNodeSyncAction.h"
#include "sync/EncodedTransactionMarks.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransaction.h"
#include "sync/SyncServices.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"
#include "video/ServerVideoStreamHandler.h"

#include "ferrow/StringUtils.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace Korrin {

// Construction and init are separate steps because weak_from_this is still empty inside the
// constructor; it yields a usable reference only once make_shared has returned, and init binds its
// listeners to that reference.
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
      m_documentWireId(documentWireId), m_viewOnly(viewOnly)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = clientConnection.server();
    // Without a server the storage and the permission manager stay null, so init adds no
    // permission listener and permissionsChanged returns early.
    if (!server)
        return;
    m_documentStorage = server->storage();
    m_permissionManager = clientConnection.permissionManager();
}

// By now the last shared pointer is gone, so a delete listener gets a raw pointer that is valid
// only during the call: shared_from_this would throw and a weak reference no longer locks.
ServerDocumentConnection::~ServerDocumentConnection()
{
    m_going = true;
    // Iterates over a copy, so a listener may call removeDeleteListener without invalidating the
    // loop.
    const auto listeners = m_deleteListeners;
    for (const auto& [key, listener] : listeners)
        listener(this);
}

void ServerDocumentConnection::init()
{
    if (m_permissionManager) {
        // Bounded by this subscription's own weak reference, which costs it no token of its own; added without
        // executor: the permission manager raises its events on the main thread.
        m_listening = true;
        m_permissionManager->permissionsChanged.addListener(
            weak_from_this(), [this](std::shared_ptr<PermissionNode> node) {
                // The manager reports its own node type, which is mapped to a server node first;
                // with no mapping function, or no server node for it, the event is ignored.
                const auto& serverNodeOf = m_clientConnection.services()->serverNodeOf;
                if (const std::shared_ptr<ServerNode> serverNode = serverNodeOf ? serverNodeOf(node) : nullptr)
                    permissionsChanged(serverNode);
            });
    }
    // When the service is not set, m_videoStreams stays null, which finish allows for.
    const auto& documentVideoStreams = m_clientConnection.services()->documentVideoStreams;
    if (documentVideoStreams) {
        // The connection's video channel is made when the first video message goes to this client.
        m_videoStreams = std::make_shared<ServerDocumentConnectionVideoStreams>(
            std::weak_ptr<ServerDocumentConnectionVideoStreams::Host>(m_clientConnection.weak_from_this()),
            m_clientConnection.connectionId(), documentVideoStreams(*m_document));
        m_videoStreams->setDocumentWireId(m_documentWireId);
    }
    // The two document types react to the same nodeAccessChanged event in different ways; other
    // types do not listen to it at all.
    const QByteArray& type = m_document->documentType();
    if (type == "server-index")
        initServerIndex();
    else if (type == "client-state")
        initClientState();
}

void ServerDocumentConnection::initServerIndex()
{
    // The lambda holds a weak reference, since a shared one stored in the client connection's
    // listener list would keep this subscription alive. Locking it also keeps the object alive for
    // the length of the call.
    std::weak_ptr<ServerDocumentConnection> weakSelf = weak_from_this();
    m_clientConnection.nodeAccessChanged.addListener(weakSelf, [weakSelf](std::shared_ptr<ServerNode> node) {
        if (const auto self = weakSelf.lock())
            self->serverIndexAccessChanged(node);
    });
}

void ServerDocumentConnection::initClientState()
{
    std::weak_ptr<ServerDocumentConnection> weakSelf = weak_from_this();
    m_clientConnection.nodeAccessChanged.addListener(weakSelf, [weakSelf](std::shared_ptr<ServerNode> node) {
        if (const auto self = weakSelf.lock())
            self->clientStateAccessChanged(node);
    });
}

// Brings the client's view of an index node in line with its changed access: a node now visible is
// introduced together with its subtree, and one no longer visible is hidden.
void ServerDocumentConnection::serverIndexAccessChanged(const std::shared_ptr<ServerNode>& node)
{
    // The event comes from the client connection, not from this document, so nodes of other
    // documents are filtered out here.
    if (!node || node->document() != m_document)
        return;
    if (isNodeVisibleToClient(*node)) {
        ensureThatNodeIsIntroduced(node, true, true, IntroduceFull);
        return;
    }
    // Climbs to the highest hidden ancestor below the first visible one, so the whole hidden
    // branch leaves in one go. With A visible and B and C hidden in the chain A > B > C, an event
    // for C stops at B, and hiding B takes C along.
    std::shared_ptr<ServerNode> top = node;
    for (std::shared_ptr<ServerNode> parent = top->parent(); parent && !isNodeVisibleToClient(*parent);
         parent = top->parent())
        top = parent;
    // A write id of 0 means the client has not been told of the node, so there is nothing to hide.
    if (m_nodeIds.writeIdByLocalId(*top) != 0)
        hideNodeRecursive(top);
}

// Introduces the canvas-id attributes that were held back until their canvas became accessible.
// The node belongs to the server index, not to this connection's document; its id is the key under
// which the attributes wait.
void ServerDocumentConnection::clientStateAccessChanged(const std::shared_ptr<ServerNode>& node)
{
    if (!node || !node->isCanvasDocument())
        return;
    const std::shared_ptr<ServerDocument> nodeDocument = node->document();
    if (!nodeDocument || nodeDocument->documentType() != "server-index")
        return;
    if (!m_pendingCanvasIdAttributes)
        return;
    PendingCanvasIdAttributes& pendingByCanvas = *m_pendingCanvasIdAttributes;
    const auto entry = pendingByCanvas.find(node->id());
    if (entry == pendingByCanvas.end())
        return;
    // Copied: an introduction may record the attribute again.
    const auto pending = entry->second;
    // Expired references are erased from the live set, not from the copy being walked; otherwise
    // they would keep the entry from becoming empty.
    for (const std::weak_ptr<ServerAttribute>& weak : pending) {
        if (const std::shared_ptr<ServerAttribute> attribute = weak.lock())
            ensureThatAttributeIsIntroduced(attribute, true, IntroduceFull);
        else
            pendingByCanvas[node->id()].erase(weak);
    }
    // Looked up again because the introductions and the erasing above may have changed the map, so
    // the earlier iterator is not relied on. An empty set is dropped with its key.
    const auto after = pendingByCanvas.find(node->id());
    if (after != pendingByCanvas.end() && after->second.empty())
        pendingByCanvas.erase(after);
}

// Recomputes the view-only flag, but only for the canvas node whose canvas-id names this document.
// If that attribute is absent, not simple or without a string value, the flag keeps its former
// value.
void ServerDocumentConnection::permissionsChanged(const std::shared_ptr<ServerNode>& node)
{
    if (!node->isCanvasDocument() || !m_permissionManager)
        return;
    const std::shared_ptr<ServerAttribute> attribute = node->childAttribute("canvas-id");
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    const std::optional<QString> canvasId = simple ? simple->value<QString>() : std::nullopt;
    if (!canvasId || canvasId->toUtf8() != m_document->id())
        return;
    m_viewOnly = !m_permissionManager->isAllowed(m_clientConnection.actingUser(), DocumentAction::EditContent,
                                                 m_document->documentType(), m_document->id(),
                                                 m_document->name().toUtf8());
}

// The order of the tests decides the action's fate: an archived document drops it silently, an
// open or forwarded transaction collects it, a document that demands transactions logs and drops
// it unless the action is exempt, and otherwise it takes effect at once.
void ServerDocumentConnection::receiveAction(const std::shared_ptr<ServerNodeSyncAction>& action)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_document->documentState() == Archived)
        return;
    // Pending forwarded transactions alone are enough to divert the action, even when this client
    // has opened none itself; transaction() then creates the object if needed.
    if ((m_transaction && m_transaction->isOpen()) || !m_forwardedTransactions.empty()) {
        action->performTransactionAdd(*this, transaction());
        return;
    }
    if (m_document->demandsTransactions() && !action->isAllowedOutsideTransaction()) {
        const auto& ignored = *action;
        Ferrow::Trace::error("ServerDocumentConnection::receiveAction # Ignoring %s to %s outside a transaction",
                             Ferrow::StringUtils::demangle(typeid(ignored)).constData(),
                             m_document->documentType().constData());
        return;
    }
    action->performDocumentSync(*this);
}

// Activation has to come before queueing, as the channel serves several documents and the message
// must go out under this one's wire id.
void ServerDocumentConnection::sendMessage(const MessageObject& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_nodeSyncHandler.activateSendDocument(m_documentWireId);
    m_nodeSyncHandler.queueMessage(message);
}

void ServerDocumentConnection::sendEncoded(MessageType type, const QByteArray& encoded,
                                           std::initializer_list<ServerNodeSyncHandler::EncodedField> fields)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_nodeSyncHandler.activateSendDocument(m_documentWireId);
    m_nodeSyncHandler.queueEncoded(type, encoded, fields);
}

uint32_t ServerDocumentConnection::connectionId() const
{
    return m_clientConnection.connectionId();
}

QByteArray ServerDocumentConnection::peerAddress() const
{
    return m_clientConnection.peerText();
}

void ServerDocumentConnection::deliverEventToNode(const std::shared_ptr<ServerNode>&, const QByteArray&,
                                                  const QByteArray&)
{
    FERROW_ASSERT_MAIN_THREAD();
}

// One listener is kept per owner: a second call with the same owner replaces the first.
void ServerDocumentConnection::addDeleteListener(const void* owner, DeleteListener listener)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_deleteListeners[owner] = std::move(listener);
}

void ServerDocumentConnection::removeDeleteListener(const void* owner)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_deleteListeners.erase(owner) == 0)
        Ferrow::Trace::error("ServerDocumentConnection::removeDeleteListener # Could not find listener");
}

// Once the transaction is open, receiveAction adds later actions to it instead of performing them.
void ServerDocumentConnection::receiveTransactionBegin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    transaction().begin(transactionId);
}

// The pointer being set does not mean that a transaction is running, which is why receiveAction
// also asks isOpen.
ServerTransaction& ServerDocumentConnection::transaction()
{
    if (!m_transaction)
        m_transaction = std::make_unique<ServerTransaction>(*this);
    return *m_transaction;
}

void ServerDocumentConnection::processDocumentEnd()
{
    FERROW_ASSERT_MAIN_THREAD();
    sendMessage(MessageDocumentEnd());
}

// Exceptions from unlocking and from removing the transient node are caught and logged, so the
// later steps still run, above all the replies owed to callers of forwarded transactions.
void ServerDocumentConnection::finish()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The subscription ends: the slot's write ids are forgotten when the document lets the connection go.
    m_going = true;
    // The listener ends with the subscription (the manager still runs here, also at the server's stop): left to
    // the manager's next raise, it would keep its entry and the token's memory while no right changes.
    if (m_permissionManager && std::exchange(m_listening, false))
        m_permissionManager->permissionsChanged.removeListeners(weak_from_this());
    // The relay ends the streams this client sent (telling the others) and its part in the others'.
    if (m_videoStreams && m_videoStreams->documentStreams())
        m_videoStreams->documentStreams()->unsubscribe(m_videoStreams);
    // Each unlock has its own try block, so one failure does not leave the remaining attributes
    // locked.
    for (const std::shared_ptr<ServerAttribute>& attribute : m_lockedAttributes) {
        try {
            attribute->unlockFromClient(connectionId());
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ServerDocumentHandler::finish # Caught A exception %s", e.what());
        }
    }
    m_lockedAttributes.clear();
    // Moving the pointer out clears the member at once, so the connection no longer refers to the
    // node even if its removal throws.
    if (const std::shared_ptr<ServerNode> node = std::move(m_clientTransientNode)) {
        try {
            // The node is detached from its parent before the document is told of the deletion; a
            // node without a parent is still reported.
            if (const std::shared_ptr<ServerNode> parent = node->parent())
                parent->removeChildNode(node->name);
            if (m_document)
                m_document->nodeDeleted(node);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ServerDocumentHandler::finish # Caught B exception %s", e.what());
        }
    }
    // Emptied before any reply is sent, so code reached from here finds no forwarded transaction
    // left.
    const auto forwarded = std::move(m_forwardedTransactions);
    m_forwardedTransactions.clear();
    for (const auto& [id, info] : forwarded) {
        // The client that should have validated is leaving, so each waiting caller gets a failure
        // instead of waiting for a result that cannot come. The reply carries the id stored in the
        // entry, not the map key, and callers already gone are skipped.
        if (const std::shared_ptr<ServerDocumentConnection> caller = info.caller.lock()) {
            MessageTransactionResponse response;
            response.transactionId = info.transactionId;
            response.status = MessageTransactionResponse::Failed;
            response.errorCode = MessageTransactionResponse::OtherError;
            response.errorText =
                QStringLiteral("Transaction was forwarded, but validating connection has gone before reporting the result");
            caller->sendMessage(response);
        }
    }
}

// Adding the object's address keeps two live connections apart when they ask at the same clock
// value: at time 5000, addresses 64 and 128 give 5064 and 5128. A sum of 0 becomes 1, because 0
// stands for no outgoing transaction.
uint64_t ServerDocumentConnection::allocateTransactionId() const
{
    const uint64_t id = static_cast<uint64_t>(Ferrow::TimeStamp::currentTime().raw()) +
                        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    return id == 0 ? 1 : id;
}

// Frames towards the client cannot be nested: a second begin before the matching end throws and
// sends nothing. The id is recorded only after the mark is queued, so a failed send leaves no
// transaction marked as running.
void ServerDocumentConnection::sendTransactionBegin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_outgoingTransactionId != 0)
        throw std::invalid_argument("ServerDocumentConnection::sendTransactionBegin # Already has a transaction!");
    sendTransactionMark(MESSAGE_TRANSACTION_BEGIN, EncodedTransactionMarks::begin(), transactionId);
    m_outgoingTransactionId = transactionId;
}

// The id must be the one given to sendTransactionBegin; a mismatch throws before anything is
// queued and leaves the running transaction in place.
void ServerDocumentConnection::sendTransactionEnd(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (transactionId != m_outgoingTransactionId)
        throw std::invalid_argument("ServerDocumentConnection::sendTransactionEnd # Id mismatch");
    sendTransactionMark(MESSAGE_TRANSACTION_END, EncodedTransactionMarks::end(), transactionId);
    m_outgoingTransactionId = 0;
}

// Splits the id into two 32-bit fields, low half first: 0x0000000100000002 writes 2 at kIdOffset
// and 1 four bytes further on.
void ServerDocumentConnection::sendTransactionMark(MessageType type, const QByteArray& encoded, uint64_t transactionId)
{
    // The bytes are shared by every receiver of the transaction; only the id is written for this client.
    sendEncoded(type, encoded,
                {{EncodedTransactionMarks::kIdOffset, uint32_t(transactionId)},
                 {EncodedTransactionMarks::kIdOffset + 4, uint32_t(transactionId >> 32)}});
}

// Leaves m_outgoingTransactionId alone, so a transaction sent for validation is not checked
// against this connection's own begin and end pairs.
void ServerDocumentConnection::sendForwardedTransactionBegin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageTransactionBegin message;
    message.transactionId = transactionId;
    sendMessage(message);
}

// The validate field marks this end as a request to check the transaction.
void ServerDocumentConnection::sendForwardedTransactionEnd(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageTransactionEnd message;
    message.transactionId = transactionId;
    message.validate = 1;
    sendMessage(message);
}

// A duplicate id throws and leaves the existing entry untouched. While any entry exists,
// receiveAction collects this client's actions in the transaction.
void ServerDocumentConnection::addForwardedTransaction(uint64_t transactionId, const ForwardedTransactionInfo& info)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_forwardedTransactions.emplace(transactionId, info).second)
        throw std::logic_error("ServerDocumentConnection already has forwarded transaction with the same ID");
}

// An unknown id is ignored. Removing the last entry lets receiveAction perform actions directly
// again, unless the client's own transaction is open.
void ServerDocumentConnection::removeForwardedTransaction(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_forwardedTransactions.erase(transactionId);
}

// Returns a copy, so the caller can go on using the information after removing the entry.
std::optional<ServerDocumentConnection::ForwardedTransactionInfo>
ServerDocumentConnection::forwardedTransaction(uint64_t transactionId) const
{
    const auto it = m_forwardedTransactions.find(transactionId);
    if (it == m_forwardedTransactions.end())
        return std::nullopt;
    return it->second;
}

} // namespace Korrin

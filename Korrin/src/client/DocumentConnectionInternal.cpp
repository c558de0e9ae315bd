/*
 * Keeps the client's copy of one document in step with the server. Two-step creation sets up the
 * roots, the factory and the link to the connection; after that, received documents, actions and
 * transactions change the trees, while local changes leave as messages through sendMessage(),
 * which holds them back while a transaction is being built. The state gates this traffic: capture
 * runs only past the handshake, Connected needs a document root, and a permanent failure answers
 * pending commits and asset requests with an error. close() cuts the links and empties the maps,
 * but the trees live until the destructor.
 */
#include "client/DocumentConnectionInternal.h"

#include "client/AssetContainer.h"
#include "client/AttributeMonitor.h"
#include "client/AttributeMonitorSimple.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientNodeSyncAction.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/ClientRootInfoNode.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ClientTransactionEnds.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "client/NodeMonitor.h"
#include "client/ReplicaExecutor.h"
#include "core/KorrinErrors.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageAssetDuplicate.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageAssetSetResponse.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageObject.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageType.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/ClientVideoStreamHandler.h"

#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Korrin {

namespace {

// Completes a commit's promise from the server's answer; an answer with an unknown status leaves it alone,
// so that it breaks when the callback goes.
void completeCommit(Futures::Promise<Futures::Unit>& promise, const MessageTransactionResponse& response)
{
    if (response.status == MessageTransactionResponse::Success) {
        promise.setValue(Futures::Unit());
        return;
    }
    // Success has returned above. Of the rest, only Refused and Failed carry an error to
    // translate.
    if (response.status != MessageTransactionResponse::Refused && response.status != MessageTransactionResponse::Failed)
        return;
    const std::string text = response.errorText.toStdString();
    // Each branch sets an exception, so the answer that failPendingResponses() makes up, with code
    // 0 and the text "Disconnected", fails the future as well.
    switch (response.errorCode) {
    case MessageTransactionResponse::OtherError:
    case MessageTransactionResponse::MismatchingTransactionId:
        promise.setException(std::runtime_error(text));
        return;
    case MessageTransactionResponse::NotFound:
        promise.setException(NotFoundError(text));
        return;
    case MessageTransactionResponse::MissingField:
        promise.setException(MissingFieldError(text));
        return;
    case MessageTransactionResponse::Duplicate:
        promise.setException(DuplicateError(text));
        return;
    case MessageTransactionResponse::PermissionDenied:
        promise.setException(PermissionDeniedError(text));
        return;
    case MessageTransactionResponse::InvalidArgument:
        promise.setException(std::invalid_argument(text));
        return;
    case MessageTransactionResponse::LogicError:
        promise.setException(std::logic_error(text));
        return;
    // A code this client does not know must still complete the promise, or the caller would not
    // get the server's text.
    default:
        Ferrow::Trace::error("DocumentConnectionInternal::commitTransaction # Received unknown error code 0x%x [%s]",
                             static_cast<unsigned>(response.errorCode), text.c_str());
        promise.setException(std::runtime_error(text));
    }
}

} // namespace

std::shared_ptr<DocumentConnectionInternal> DocumentConnectionInternal::create(
    DocumentConnection* documentConnection, const std::shared_ptr<ClientToServerConnectionInternal>& connection,
    std::shared_ptr<DocumentInfo> info, Element* root)
{
    // Done before init(), so that the replica takes over a root that already has a name.
    if (root && root->name().isEmpty()) {
        Ferrow::Trace::warning("DocumentConnectionInternal::create # Root node lacks name, naming it");
        root->setName(generateUuid());
    }
    // Construction and init() are separate steps because init() calls weak_from_this(), which
    // yields an empty pointer until a shared pointer owns the replica.
    std::shared_ptr<DocumentConnectionInternal> replica(new DocumentConnectionInternal(connection));
    replica->init(documentConnection, connection, std::move(info), root);
    return replica;
}

DocumentConnectionInternal::DocumentConnectionInternal(const std::shared_ptr<ClientToServerConnectionInternal>& connection)
    : m_protocolVersion(connection ? connection->protocolVersion() : 0)
    , m_performingTransaction(*this)
{
    // A placeholder that init() replaces with the object shared by the whole manager.
    m_transactionEnds = std::make_shared<ClientTransactionEnds>();
    // The attribute map calls this to have a monitor made for an attribute. The raw pointer is
    // enough, because the map is a member of the replica.
    m_objectMap.attributes.setMonitorMaker(
        [this](Ostrel::Attribute& attribute, const AttributeCodec* codec) { makeAttributeMonitor(attribute, codec); });
}

void DocumentConnectionInternal::init(DocumentConnection* documentConnection,
                                      const std::shared_ptr<ClientToServerConnectionInternal>& connection,
                                      std::shared_ptr<DocumentInfo> info, Element* root)
{
    // A replica without a factory (or whose manager is already gone) could not build its tree.
    const std::shared_ptr<ConnectionManagerInternal> manager = connection->manager().lock();
    // The connection must not be null here, although the constructor accepts that.
    m_elementFactory = manager ? manager->elementFactory(info->documentType()) : nullptr;
    if (!m_elementFactory)
        throw std::invalid_argument(QStringLiteral("DocumentConnectionInternal::init # No factory for type \"%1\"")
                                        .arg(QString::fromUtf8(info->documentType()))
                                        .toStdString());
    // The manager cannot be null from here on: without one there is no factory, and the check
    // above has thrown. The throw comes before the root is stored, so on that failure the root
    // still belongs to the caller.
    m_transactionEnds = manager->transactionEnds();
    m_documentConnection = documentConnection;
    m_connection = connection;
    m_documentInfo = std::move(info);
    m_documentRoot = root;
    Element* transientRoot = m_elementFactory->createTransientRoot();
    // A factory may decline to make a transient root; a plain element then takes its place, so the
    // code below can rely on one.
    m_transientRoot = transientRoot ? transientRoot : new Element();
    if (documentConnection)
        new ClientRootInfoNode(*m_transientRoot, documentConnection->shared_from_this());
    // A locally created tree is complete from the start. A subscribed one stays empty until
    // receiveDocumentBegin().
    m_contentState = root ? ContentComplete : ContentEmpty;
    m_mainThreadExecutor = std::make_shared<ReplicaExecutor>(manager->mainThreadExecutor());
    m_videoStreams = std::make_shared<ClientDocumentConnectionVideoStreams>(
        connection->videoStreamHandler(), m_mainThreadExecutor,
        std::make_shared<Ferrow::BGThreadExecutor>(Ferrow::BGThread::instance()));
    // The document's wire id is allocated before its replica: video can flow before the replica sends.
    if (m_documentInfo)
        m_videoStreams->setDocumentWireId(connection->objectMap().wireIdOf(m_documentInfo->id()));
    m_transientRoot->setName("transient_root");
    m_connectionId = connection->connectionId();

    // The connection's listener holds the replica weakly, so it neither keeps the replica alive
    // nor runs on one that is gone.
    const std::weak_ptr<DocumentConnectionInternal> weak = weak_from_this();
    connection->eventAddListener("state-changed", this, Ostrel::Node::SYNCHRONOUS, [weak](const Ferrow::BinaryData&) {
        if (const auto replica = weak.lock())
            replica->connectionStateChanged();
    });
    // A given root means the server does not know the document yet. isCaptureLive() stays false
    // until uploadDocumentToServer() clears this flag.
    m_localOnly = root != nullptr;
    if (root) {
        root->addListener(
            this,
            [weak](Ostrel::Attribute* deleted, int) {
                if (const auto replica = weak.lock())
                    replica->reservedNodeDeleted(deleted);
            },
            Ostrel::Attribute::ROLE_DELETE);
    }
}

DocumentConnectionInternal::~DocumentConnectionInternal()
{
    // The order matters. Capture is suspended so that deleting the trees is not taken for local
    // edits, root deletion is allowed so that reservedNodeDeleted() does not report a fatal error,
    // and the monitors go before the elements they watch.
    m_captureSuspended = true;
    m_allowRootDeletion = true;
    clearMaps();
    delete m_documentRoot;
    m_documentRoot = nullptr;
    m_myTransientNode = nullptr;
    delete m_transientRoot;
    m_transientRoot = nullptr;
}

std::shared_ptr<ClientToServerConnectionInternal> DocumentConnectionInternal::clientToServerConnectionInternal() const
{
    return m_connection.lock();
}

std::shared_ptr<ClientToServerConnectionInternal> DocumentConnectionInternal::liveConnection() const
{
    auto connection = m_connection.lock();
    // A connection that failed for good counts as gone, while one that failed temporarily still
    // counts as live.
    return connection && connection->state() != ConnectionFailedPermanent ? connection : nullptr;
}

std::shared_ptr<ConnectionManagerInternal> DocumentConnectionInternal::connectionManagerInternal() const
{
    const auto connection = m_connection.lock();
    return connection ? connection->manager().lock() : nullptr;
}

bool DocumentConnectionInternal::isInternalRootNode(const Element* element) const
{
    return element && (element == m_documentRoot || element == m_transientRoot || element == m_myTransientNode);
}

AssetContainer* DocumentConnectionInternal::assets() const
{
    return m_transientRoot ? dynamic_cast<AssetContainer*>(m_transientRoot->attribute("assets")) : nullptr;
}

QByteArray DocumentConnectionInternal::clientTransientNodeName(uint32_t connectionId)
{
    // The id is written as a signed number, so 7 gives the suffix "7" and 4294967295 gives "-1".
    // peerConnectionId() reads "-1" back and its cast to unsigned restores 4294967295.
    return "client_transient_root_" + QByteArray::number(static_cast<int32_t>(connectionId));
}

uint32_t DocumentConnectionInternal::peerConnectionId(const Element* element)
{
    static const QByteArray prefix = "client_transient_root_";
    if (!element || !element->name().startsWith(prefix))
        return 0;
    // Leading digits only, as strtol reads them; none gives 0.
    return static_cast<uint32_t>(std::strtol(element->name().constData() + prefix.size(), nullptr, 10));
}

bool DocumentConnectionInternal::isCaptureLive() const
{
    // The last test compares enumerators, so it depends on the order in which ConnectionState
    // lists its values.
    return !m_captureSuspended && !m_localOnly && m_state > Handshake;
}

std::shared_ptr<NodeMonitor> DocumentConnectionInternal::transientRootMonitor()
{
    // Made on the first call and found again on later ones, so callers can use this to ensure that
    // the monitor exists.
    if (auto monitor = m_objectMap.nodes.findObjectByLocalId(m_transientRoot->id()))
        return monitor;
    auto monitor = std::make_shared<NodeMonitor>(*this, m_transientRoot->guid(), m_transientRoot->name());
    monitor->setElement(m_transientRoot);
    // An empty guid must not become a key, so such a root is registered by its local id alone.
    if (m_transientRoot->guid().isEmpty())
        m_objectMap.nodes.addItemByLocalId(m_transientRoot->id(), monitor);
    else
        m_objectMap.nodes.addItemByGuid(m_transientRoot->guid(), m_transientRoot->id(), monitor);
    return monitor;
}

void DocumentConnectionInternal::setMyTransientNode(Element* node)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto connection = m_connection.lock();
    if (!connection) {
        Ferrow::Trace::error("DocumentConnectionInternal::setMyTransientNode # null connection");
        return;
    }
    if (m_captureSuspended)
        Ferrow::Trace::fatal("DocumentConnectionInternal::setMyTransientNode This will fail");
    // The transient root's monitor has to exist before the node is attached, because introductions
    // to the server come from node monitors. For a document that is still local,
    // uploadDocumentToServer() makes it later.
    if (!m_localOnly)
        transientRootMonitor();
    if (!node->name().isEmpty())
        Ferrow::Trace::warning("DocumentConnectionInternal::setMyTransientNode # Name should be empty");
    m_myTransientNode = node;
    // The name carries the connection id, which is how peerTransientNode() and peerConnectionId()
    // recognise the node on other clients.
    m_transientRoot->addAttribute(clientTransientNodeName(connection->connectionId()), node);
    node->addListener(
        this, [this](Ostrel::Attribute* deleted, int) { reservedNodeDeleted(deleted); }, Ostrel::Attribute::ROLE_DELETE);
}

void DocumentConnectionInternal::reservedNodeDeleted(Ostrel::Attribute* deleted)
{
    // The flag is set while setDocumentRoot() swaps the root and while the destructor runs; a
    // deletion at another time is reported as fatal.
    if (!m_allowRootDeletion)
        Ferrow::Trace::fatal("DocumentConnectionInternal::reservedNodeDeleted # Must not delete the root node or "
                             "transient root outside DocumentConnection");
    // Never keep a pointer to a root that is gone, whoever deleted it.
    if (deleted == m_documentRoot)
        m_documentRoot = nullptr;
    if (deleted == m_myTransientNode)
        m_myTransientNode = nullptr;
}

void DocumentConnectionInternal::raiseEvent(const QByteArray& name, const Ferrow::BinaryData& data)
{
    // Once the public document has detached itself, events are dropped here, so callers need no
    // check of their own.
    if (m_documentConnection)
        m_documentConnection->eventSend(name, data);
}

void DocumentConnectionInternal::sendBeforeNewDocumentRootEvent()
{
    FERROW_ASSERT_MAIN_THREAD();
    raiseEvent("before-document-root-node-updated");
}

void DocumentConnectionInternal::sendNewDocumentRootEvent()
{
    FERROW_ASSERT_MAIN_THREAD();
    raiseEvent("document-root-node-updated");
}

void DocumentConnectionInternal::receiveDocumentBegin()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_documentConnection)
        return;
    // In a refetch nothing is torn down. receiveDocumentEnd() sees the receiving flag and calls
    // finishRefetch().
    if (m_refetch.sent) {
        // A refetch's answer: the tree stays and is brought in line with what the answer names.
        m_refetch.receiving = true;
        m_refetch.named.clear();
        return;
    }
    if (m_contentState != ContentEmpty)
        Ferrow::Trace::warning("DocumentConnectionInternal::receiveDocumentBegin # Receiving new document");
    // Sent while the old tree is still whole, so that listeners can let go of its elements.
    if (m_documentRoot)
        sendBeforeNewDocumentRootEvent();
    // The deletions below come from the server's side and must not be captured as local edits and
    // sent back.
    m_captureSuspended = true;
    // Everything outside the transient subtree goes: its monitors, then their attributes' monitors.
    QSet<int64_t> dropped;
    // Both maps are walked through copies, because the loops erase from the originals.
    const auto nodes = m_objectMap.nodes.byLocalId();
    for (const auto& [localId, holder] : nodes) {
        // A monitor without an element cannot be placed in the transient subtree, so it is dropped
        // as well.
        Element* element = holder && holder->object ? holder->object->element() : nullptr;
        if (element && (element == m_transientRoot || element->hasAncestor(m_transientRoot)))
            continue;
        m_objectMap.nodes.eraseByLocalId(localId);
        dropped.insert(localId);
    }
    // This loop has to run before the children are deleted below, since it asks each attribute for
    // its host.
    const auto attributes = m_objectMap.attributes.byLocalId();
    for (const auto& [attribute, entry] : attributes) {
        const Ostrel::Node* host = attribute->host();
        if (host && dropped.contains(host->id()))
            m_objectMap.attributes.eraseByLocalId(attribute);
    }
    if (m_documentRoot) {
        // Copied, as deleting a child changes the root's own list. Only child elements go; the
        // root object and its plain attributes stay until setDocumentRoot() replaces them.
        const std::vector<Ostrel::Attribute*> children = m_documentRoot->attributes();
        for (Ostrel::Attribute* child : children) {
            if (dynamic_cast<Element*>(child))
                delete child;
        }
    }
    m_deletedNodeIds.clear();
    m_captureSuspended = false;
    m_contentState = ContentReceiving;
}

void DocumentConnectionInternal::setDocumentRoot(Element* root)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentRoot) {
        // Without this flag the deletion of the old root would be reported as fatal by
        // reservedNodeDeleted().
        m_allowRootDeletion = true;
        delete m_documentRoot;
        m_allowRootDeletion = false;
    }
    m_documentRoot = root;
    if (root) {
        root->addListener(
            this, [this](Ostrel::Attribute* deleted, int) { reservedNodeDeleted(deleted); }, Ostrel::Attribute::ROLE_DELETE);
    }
    // When waiting, receiveDocumentEnd() makes the switch to Connected. Otherwise the document is
    // ready as soon as its root is there, possibly before its end has arrived. In that case a null
    // root is not accepted, because setState() throws for it.
    if (m_waitUntilDocumentIsComplete)
        return;
    setState(Connected);
    m_contentState = ContentComplete;
    raiseEvent("document-ready");
}

void DocumentConnectionInternal::receiveDocumentEnd()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_refetch.receiving)
        finishRefetch();
    // Capture is switched on while the events below run, so that changes made by their listeners
    // are sent to the server. The earlier setting is put back at the end.
    const bool suspended = std::exchange(m_captureSuspended, false);
    // exchange() returns the old value, so a later end, such as that of a refetch, does not raise
    // the event again.
    if (!m_complete.exchange(true))
        raiseEvent("document-complete");
    // Skipped when setDocumentRoot() has already declared the document ready, so "document-ready"
    // is not raised twice for one document.
    if (m_contentState != ContentComplete) {
        m_contentState = ContentComplete;
        setState(Connected);
        raiseEvent("document-ready");
    }
    m_captureSuspended = suspended;
}

void DocumentConnectionInternal::receiveAction(const std::shared_ptr<ClientNodeSyncAction>& action)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_documentConnection)
        return;
    // Between a transaction's begin and its end, actions are collected in it; outside one they
    // take effect at once.
    if (m_performingTransaction.isOpen())
        action->performTransactionAdd(m_performingTransaction);
    else
        action->performDocumentSync(*this);
}

void DocumentConnectionInternal::receiveTransactionBegin(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_performingTransaction.begin(transactionId);
}

bool DocumentConnectionInternal::affectbyCurrentTransaction(AttributeMonitorSimple& monitor) const
{
    return m_performingTransaction.affectbyCurrentTransaction(monitor);
}

void DocumentConnectionInternal::makeAttributeMonitor(Ostrel::Attribute& attribute, const AttributeCodec* codec)
{
    FERROW_ASSERT_MAIN_THREAD();
    const Ostrel::Node* host = attribute.host();
    const std::shared_ptr<NodeMonitor> node = host ? m_objectMap.nodes.findObjectByLocalId(host->id()) : nullptr;
    // The shared pointer made here is a temporary, so the monitor lives on only because monitor()
    // registers it.
    std::make_shared<AttributeMonitorSimple>(*this)->monitor(node, attribute, false, codec);
}

void DocumentConnectionInternal::eraseAllLinks(const std::shared_ptr<NodeMonitor>& monitor)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_objectMap.nodes.eraseItem(monitor->localId(), monitor->guid());
}

void DocumentConnectionInternal::setState(ConnectionState state)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Checked first, so that a document without a root never reads as connected.
    if (state == Connected && !m_documentRoot)
        throw std::invalid_argument("DocumentConnectionInternal::setState # Cannot be connected, without a valid document");
    // Stored before the upload and the events below: the upload needs isCaptureLive() to see the
    // new state, and addErrorMessage() called by a listener then raises its event directly instead
    // of growing the list being walked.
    m_state = state;
    if (state == Connected) {
        // True on the first connect of a locally created document only, since the upload clears
        // the flag.
        if (m_localOnly)
            uploadDocumentToServer();
        // From now on connectionStateChanged() passes on each state of the connection.
        m_hasBeenConnected = true;
        if (m_documentConnection) {
            raiseEvent("state-changed");
            // Errors reported before the document was connected waited here, and listeners get
            // them after "state-changed". Without a public document they are discarded below.
            for (const auto& [text, severity] : m_pendingErrorMessages) {
                Ferrow::BinaryData data;
                data.writeString(text.toUtf8());
                data.writeInt32(severity);
                raiseEvent("error-message", data);
            }
        }
        m_pendingErrorMessages.clear();
        return;
    }
    // There is no comparison with the old state, so setting the same state twice raises the event
    // twice.
    raiseEvent("state-changed");
    if (state == ConnectionFailedPermanent)
        failPendingResponses();
}

void DocumentConnectionInternal::failPendingResponses()
{
    // Callbacks may add entries again; take the maps out before calling them.
    auto assets = std::exchange(m_assetResponseCallbacks, {});
    // Refused makes the callback set by setAsset() fail its promise with the text "Disconnected".
    for (auto& [sequence, callback] : assets) {
        MessageAssetSetResponse response;
        response.sequenceNumber = 0;
        response.offset = 0;
        response.status = MessageAssetSetResponse::Refused;
        callback(response, QStringLiteral("Disconnected"));
    }
    auto commits = std::exchange(m_transactionResponseCallbacks, {});
    for (auto& [id, callback] : commits) {
        MessageTransactionResponse response;
        response.transactionId = 0;
        response.status = MessageTransactionResponse::Failed;
        response.errorCode = 0;
        response.errorText = QStringLiteral("Disconnected");
        callback(response);
    }
}

void DocumentConnectionInternal::connectionStateChanged()
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    const ConnectionState state = connection->state();
    // Until the first success only failures are passed on: the connection may be Connected while
    // the document has no root yet, which setState() would reject. The first Connected comes from
    // setDocumentRoot() or receiveDocumentEnd() instead. After a temporary failure, a reconnect is
    // then taken over directly.
    if (state == ConnectionFailedTemporary || state == ConnectionFailedPermanent || m_hasBeenConnected)
        setState(state);
}

void DocumentConnectionInternal::close()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Stays set, because the trees outlive close() and later edits to them must not be captured.
    m_captureSuspended = true;
    // Fails the pending commits and asset requests, so that nobody waits for an answer that can no
    // longer arrive.
    setState(ConnectionFailedPermanent);
    if (const auto connection = m_connection.lock()) {
        if (const auto& handler = connection->documentHandler())
            handler->dropConnection(this);
        if (ClientNodeSyncHandler* nodeSync = connection->nodeSyncHandler())
            nodeSync->dropDocumentConnection(m_documentWireId);
    }
    // The set holds shared pointers to monitors, so it has to be emptied for clearMaps() to let
    // those monitors go.
    m_lockedAttributes.clear();
    // Reset after the handlers have been told, as they are reached through the connection. From
    // here on connectionStateChanged() does nothing, and sendMessageImpl() logs a warning and
    // drops its message.
    m_connection.reset();
    clearMaps();
    if (m_mainThreadExecutor)
        m_mainThreadExecutor->close();
}

std::shared_ptr<MainThreadExecutor> DocumentConnectionInternal::mainThreadExecutor() const
{
    return m_mainThreadExecutor;
}

void DocumentConnectionInternal::clearMaps()
{
    // Monitors may call back into the maps while they go: empty them first, then let the monitors go.
    // They go in the order of their place in memory rather than the maps' hash order, which frees a large
    // replica's heap front to back instead of at random.
    ClientDocumentObjectMap old;
    std::swap(old.nodes, m_objectMap.nodes);
    old.attributes.swapEntries(m_objectMap.attributes);
    std::vector<std::shared_ptr<const void>> holders;
    holders.reserve(old.nodes.size() + old.attributes.size());
    for (const auto& [id, holder] : old.nodes.byLocalId())
        holders.push_back(holder);
    for (const auto& [id, entry] : old.attributes.byLocalId())
        holders.push_back(entry.object);
    // The maps give up their references first. The list then holds the replica's last ones, and
    // clearing it after the sort is what frees the monitors.
    old.clear();
    std::sort(holders.begin(), holders.end());
    holders.clear();
}

void DocumentConnectionInternal::addErrorMessage(const QString& text, Ferrow::Trace::Severity severity)
{
    FERROW_ASSERT_MAIN_THREAD();
    // In these three states the event is raised at once; in the others the message waits until
    // setState(Connected). The data is the UTF-8 text followed by the severity, the same layout
    // setState() writes, so the two places have to change together.
    if (m_state == Connected || m_state == ConnectionFailedTemporary || m_state == ConnectionFailedPermanent) {
        Ferrow::BinaryData data;
        data.writeString(text.toUtf8());
        data.writeInt32(severity);
        raiseEvent("error-message", data);
        return;
    }
    m_pendingErrorMessages.emplace_back(text, severity);
}

void DocumentConnectionInternal::sendMessage(std::shared_ptr<MessageObject> message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A non-zero id means a transaction is being built. Its messages are held back and go out
    // together in endTransaction() or commitTransaction(), or are dropped by
    // rollbackTransaction().
    if (m_creatingTransactionId != 0)
        m_queuedMessages.push_back(std::move(message));
    else
        sendMessageImpl(std::move(message));
}

void DocumentConnectionInternal::sendMessageImpl(std::shared_ptr<MessageObject> message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto connection = m_connection.lock();
    if (!connection) {
        Ferrow::Trace::warning("DocumentConnectionInternal::sendMessage # Main connection is gone");
        return;
    }
    // Looked up with the first message and kept, since close() needs the same id to unregister
    // from the node sync handler.
    if (m_documentWireId == 0 && m_documentInfo)
        m_documentWireId = connection->objectMap().wireIdOf(m_documentInfo->id());
    // Comes before the message is queued, so that the connection has this document active when the
    // message is added.
    connection->activateDocument(m_documentWireId);
    if (m_videoStreams && !m_videoStreams->isWebRTCAvailable()) {
        // The wire id is set first, so that video is not enabled with an outdated one. The block
        // is skipped once WebRTC is available.
        m_videoStreams->setDocumentWireId(m_documentWireId);
        m_videoStreams->enableWebRTC();
    }
    connection->addMessageToOutgoingQueue(STREAM_NODE_SYNC, std::move(message));
}

void DocumentConnectionInternal::uploadDocumentToServer()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Cleared first, so that isCaptureLive() no longer holds back the tree's introductions and the
    // next setState(Connected) does not start a second upload.
    m_localOnly = false;
    // The tree's introductions come from its node monitors, which the upload starts.
    transientRootMonitor();
    // Goes after the introductions, as it marks the end of the document for the server.
    sendMessage(std::make_shared<MessageDocumentEnd>());
    // Makes the next receiveDocumentEnd() set Connected again and raise "document-ready".
    m_contentState = ContentReceiving;
}

void DocumentConnectionInternal::saveDocumentToPersistentStorage()
{
    FERROW_ASSERT_MAIN_THREAD();
}

void DocumentConnectionInternal::loadDocumentFromPersistentStorage()
{
    FERROW_ASSERT_MAIN_THREAD();
}

void DocumentConnectionInternal::deliverEventToPeers(const Element&, const QByteArray&, const Ferrow::BinaryData&, uint32_t)
{
    FERROW_ASSERT_MAIN_THREAD();
}

uint64_t DocumentConnectionInternal::allocateTransactionId()
{
    FERROW_ASSERT_MAIN_THREAD();
    ++m_transactionCounter;
    // The connection id fills the upper 32 bits and the counter the lower ones: id 5 with counter
    // 3 gives 0x500000003, or 21474836483. Clients with different connection ids therefore do not
    // produce the same transaction id.
    return (static_cast<uint64_t>(m_connectionId) << 32) | m_transactionCounter;
}

uint64_t DocumentConnectionInternal::beginTransaction()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Transactions do not nest. The id 0 stands for "none", both as the return value and in
    // m_creatingTransactionId.
    if (m_creatingTransactionId != 0) {
        Ferrow::Trace::error("DocumentConnectionInternal::beginTransaction # Already in transaction");
        return 0;
    }
    m_creatingTransactionId = allocateTransactionId();
    return m_creatingTransactionId;
}

void DocumentConnectionInternal::flushQueuedMessages(ClientToServerConnectionInternal& connection)
{
    // Sends past sendMessageImpl() and so without activating the document. Both callers have just
    // sent the begin message that way, and nothing for another document may come between.
    std::vector<std::shared_ptr<MessageObject>> queued = std::exchange(m_queuedMessages, {});
    for (auto& message : queued)
        connection.addMessageToOutgoingQueue(STREAM_NODE_SYNC, std::move(message));
}

void DocumentConnectionInternal::endTransaction(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Declared first, so that it is destroyed after whichever return is taken, when the
    // transaction id has already been cleared.
    const RefetchAfterTransaction refetchAfter{*this};
    if (transactionId != m_creatingTransactionId || m_creatingTransactionId == 0)
        Ferrow::Trace::error("DocumentConnectionInternal::endTransaction # Invalid ID");
    // A transaction without messages is closed without telling the server.
    if (m_queuedMessages.empty()) {
        m_creatingTransactionId = 0;
        return;
    }
    const auto connection = liveConnection();
    if (!connection) {
        m_queuedMessages.clear();
        m_creatingTransactionId = 0;
        return;
    }
    // The order of these four steps gives the right order on the wire. The id is still set, so the
    // end message joins the queue: A, B becomes A, B, End. Clearing the id lets the begin message
    // pass straight through, and the flush follows it, so the server sees Begin, A, B, End.
    sendMessage(std::make_shared<MessageTransactionEnd>(transactionId, 0));
    m_creatingTransactionId = 0;
    sendMessage(std::make_shared<MessageTransactionBegin>(transactionId));
    flushQueuedMessages(*connection);
}

Futures::Future<Futures::Unit> DocumentConnectionInternal::commitTransaction(uint64_t transactionId,
                                                                            MessageTransactionEnd::Passwords passwords)
{
    FERROW_ASSERT_MAIN_THREAD();
    const RefetchAfterTransaction refetchAfter{*this};
    // A wrong id fails the future but leaves the open transaction and its queue untouched.
    if (transactionId != m_creatingTransactionId || m_creatingTransactionId == 0)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Invalid transaction ID"));
    if (m_queuedMessages.empty()) {
        m_creatingTransactionId = 0;
        return Futures::makeFuture(Futures::Unit());
    }
    // A connection that failed for good would never answer: the commit fails now instead of hanging.
    const auto connection = liveConnection();
    if (!connection) {
        m_queuedMessages.clear();
        m_creatingTransactionId = 0;
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection lost"));
    }
    // Queued behind the transaction's changes because the id is still set; the begin message
    // overtakes them further down, as in endTransaction().
    sendMessage(std::make_shared<MessageTransactionEnd>(transactionId, 1, std::move(passwords)));
    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> future = promise->getFuture();
    // The callback holds the promise until processTransactionResponse() or failPendingResponses()
    // takes it out of the map. It is registered before the begin message leaves, so an answer
    // finds its entry.
    m_transactionResponseCallbacks[transactionId] = [promise](const MessageTransactionResponse& response) {
        completeCommit(*promise, response);
    };
    m_creatingTransactionId = 0;
    sendMessage(std::make_shared<MessageTransactionBegin>(transactionId));
    flushQueuedMessages(*connection);
    return future;
}

void DocumentConnectionInternal::rollbackTransaction(uint64_t transactionId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const RefetchAfterTransaction refetchAfter{*this};
    if (transactionId != m_creatingTransactionId || m_creatingTransactionId == 0) {
        Ferrow::Trace::error("DocumentConnectionInternal::rollbackTransaction # Invalid transaction ID");
        return;
    }
    // Nothing of the transaction has been sent yet, so dropping the queue is enough and the server
    // need not be told.
    m_queuedMessages.clear();
    m_creatingTransactionId = 0;
}

void DocumentConnectionInternal::processTransactionResponse(const MessageTransactionResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_transactionResponseCallbacks.find(response.transactionId);
    if (it == m_transactionResponseCallbacks.end()) {
        Ferrow::Trace::error("Unexpected MessageTransactionResponse with id #%llu",
                             static_cast<unsigned long long>(response.transactionId));
        return;
    }
    // Taken out of the map before the call, so that the callback can start another commit or close
    // the document without disturbing this entry.
    const TransactionResponseCallback callback = std::move(it->second);
    m_transactionResponseCallbacks.erase(it);
    callback(response);
}

int DocumentConnectionInternal::lockStatus(const Ostrel::Attribute& attribute) const
{
    // An attribute without a monitor yet has never been locked.
    const AttributeMonitor* monitor = m_objectMap.attributes.peekObjectByLocalId(&attribute);
    return monitor ? monitor->lockStatus() : Unlocked;
}

void DocumentConnectionInternal::setLock(Ostrel::Attribute& attribute, bool lock, Ferrow::TimeStamp time)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<AttributeMonitor> monitor = m_objectMap.attributes.findObjectByLocalId(&attribute);
    if (!monitor) {
        Ferrow::Trace::error("Lock failed, no monitor");
        return;
    }
    if (lock)
        monitor->lockToMe(time);
    else
        monitor->releaseLock();
}

void DocumentConnectionInternal::releaseOldLocks(Ferrow::TimeStamp now)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Collected first: releasing takes the monitors out of the set.
    std::vector<std::shared_ptr<AttributeMonitor>> due;
    for (const std::shared_ptr<AttributeMonitor>& monitor : m_lockedAttributes) {
        if (monitor->isTimeToReleaseLock(now))
            due.push_back(monitor);
    }
    for (const std::shared_ptr<AttributeMonitor>& monitor : due)
        monitor->releaseLock();
}

void DocumentConnectionInternal::setAsset(Ostrel::Attribute& attribute, std::shared_ptr<AssetStorage::Item> item,
                                          std::shared_ptr<Futures::Promise<Futures::Unit>> promise)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto fail = [&] {
        promise->setException(std::runtime_error("Failed to set asset to " + attribute.name().toStdString()));
    };
    const std::shared_ptr<AttributeMonitor> monitor = m_objectMap.attributes.findObjectByLocalId(&attribute);
    if (!monitor) {
        Ferrow::Trace::error("DocumentConnectionInternal::setAsset # Failed to find attribute monitor");
        fail();
        return;
    }
    // Introduced by id only when the server does not know the attribute yet.
    uint32_t writeId = m_objectMap.attributes.writeIdByLocalId(&attribute);
    // Introducing the attribute gives it a write id, so the map is asked again. If the id is still
    // 0, the server could not tell which attribute is meant, and the promise fails.
    if (writeId == 0 && localAttributeIntroduceOnlyId(monitor))
        writeId = m_objectMap.attributes.writeIdByLocalId(&attribute);
    if (writeId == 0) {
        Ferrow::Trace::error("Failed to introduce attribute");
        fail();
        return;
    }
    const uint32_t sequence = m_nextAssetSequence++;
    // An item known by its public hash alone has no private hash to send. From protocol 30100 on,
    // a duplicate request names it by the public hash; for 30099 the same item goes out as a set
    // message with an empty private hash. A null item also takes the second branch and leaves the
    // asset fields unset, which clears the attribute.
    if (item && item->privateHash.isEmpty() && !item->publicHash.isEmpty() && m_protocolVersion >= 30100) {
        auto message = std::make_shared<MessageAssetDuplicate>();
        message->sequenceNumber = sequence;
        message->attributeReadId = writeId;
        message->publicHash = item->publicHash;
        sendMessage(std::move(message));
    } else {
        auto message = std::make_shared<MessageAssetSet>();
        message->sequenceNumber = sequence;
        message->attributeReadId = writeId;
        if (item) {
            message->originalFilename = item->originalFilename;
            message->privateHash = item->privateHash;
            message->size = item->size;
        }
        sendMessage(std::move(message));
    }
    // The sequence number links the answer to this callback, which keeps the item alive until
    // then. A status other than Refused completes the promise.
    m_assetResponseCallbacks[sequence] = [item, promise](const MessageAssetSetResponse& response, const QString& text) {
        if (response.status == MessageAssetSetResponse::Refused)
            promise->setException(std::runtime_error(text.toStdString()));
        else
            promise->setValue();
    };
}

void DocumentConnectionInternal::processAssetSetResponse(const MessageAssetSetResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_assetResponseCallbacks.find(response.sequenceNumber);
    if (it == m_assetResponseCallbacks.end()) {
        Ferrow::Trace::error("Unexpected MessageAssetSetResponse with seq #%u (next: #%u)", response.sequenceNumber,
                             m_nextAssetSequence);
        return;
    }
    // The server's answer carries no text.
    it->second(response, QString());
    // Erased by key rather than through the iterator, which a callback that changes the map could
    // have invalidated.
    m_assetResponseCallbacks.erase(response.sequenceNumber);
}

} // namespace Korrin

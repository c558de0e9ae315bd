/*
 * Runs the client's half of the document traffic: it turns incoming bundles into actions, performs
 * them later, and settles the futures that callers wait on. Data moves in two steps: receiveData
 * only decodes into m_received, and processIncomingMessages performs what was collected. A
 * subscription sits in two tables: m_subscriptions holds the document strongly until the answer is
 * settled, while m_wireIds refers to it weakly for as long as someone else keeps it. Entries leave
 * their table before their promise or callback runs, because that code may call straight back in
 * here.
 */
#include "client/ClientDocumentHandler.h"

#include "client/ClientDocumentActions_p.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentStateNames.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageDocumentUnsubscribe.h"
#include "protocol/MessageReader.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <algorithm>
#include <stdexcept>

namespace Korrin {

namespace {

// The error code of a subscription the server refused.
int32_t subscribeErrorCode(int32_t result)
{
    // The codes do not follow a pattern, so a new result needs its own case: RefusedByOperators
    // gives 6, while DocumentArchived gives 3. A result not listed here ends as 0.
    switch (result) {
    case MessageDocumentSubscribeResponse::NoSuchDocument:
        return 2;
    case MessageDocumentSubscribeResponse::RefusedByOperators:
        return 6;
    case MessageDocumentSubscribeResponse::DocumentArchived:
        return 3;
    case MessageDocumentSubscribeResponse::ServerFailure:
        return 4;
    case MessageDocumentSubscribeResponse::PermissionDenied:
        return 5;
    default:
        return 0;
    }
}

} // namespace

// m_writer is bound to m_bundle here and stays so, which is why m_bundle has to be declared before
// it in the class. The timer is a member, so its connection, and with it the captured this, ends
// with the handler.
ClientDocumentHandler::ClientDocumentHandler(ClientToServerConnectionInternal& connection,
                                             std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection)
    , m_transport(std::move(transport))
    , m_documents(connection.documents())
    , m_writer(m_bundle, &connection.statistics(), connection.protocolVersion())
    , m_tracker("ClientDocumentHandler")
{
    registerClientDocumentActions(m_factory);
    // A timed-out request is noticed only on the next tick, so it can fail up to about 5 s after
    // its limit.
    m_requestTimer.setInterval(5000);
    QObject::connect(&m_requestTimer, &QTimer::timeout, [this] { failTimedOutGenericRequests(); });
    m_requestTimer.start();
    m_transport->setReceiver(STREAM_DOCUMENT, this);
}

ClientDocumentHandler::~ClientDocumentHandler()
{
    // Another handler may have registered itself for the stream in the meantime; clearing the slot
    // unconditionally would cut that one off.
    if (m_transport->receiver(STREAM_DOCUMENT) == this)
        m_transport->setReceiver(STREAM_DOCUMENT, nullptr);
}

void ClientDocumentHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream != STREAM_DOCUMENT) {
        Ferrow::Trace::fatal("ClientDocumentHandler::receiveData # Wrong stream index %d", stream);
        return;
    }
    const Brisko::BundleCore core(bundle);
    MessageReader reader(core, &m_connection.statistics(), m_connection.protocolVersion());
    try {
        // The previous type of the first message is 0.
        m_factory.addActionsToList(m_received, reader, 0);
    } catch (const std::exception& e) {
        // What was decoded before the failure is still performed.
        Ferrow::Trace::error("ClientDocumentHandler::receiveData # %u # Caught early exception %s",
                             m_connection.connectionId(), e.what());
        m_connection.stopAfterError(QStringLiteral("Early problem in document handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClientDocumentHandler::processIncomingMessages()
{
    FERROW_ASSERT_MAIN_THREAD();
    std::vector<std::shared_ptr<ClientDocumentAction>> actions;
    // The list is taken out first: an action that causes more data to be received then appends to
    // the empty m_received and does not disturb this loop. Such late actions wait for the next
    // call.
    actions.swap(m_received);
    for (const std::shared_ptr<ClientDocumentAction>& action : actions) {
        // Each action has its own try block. If the second of three throws, the connection is told
        // to stop, yet the third is still performed.
        try {
            action->perform(*this);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientDocumentHandler::receiveData # %u # Caught exception %s",
                                 m_connection.connectionId(), e.what());
            m_connection.stopAfterError(QStringLiteral("Problem in document handler: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void ClientDocumentHandler::sendMessage(const MessageObject& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // One buffer serves every message sent from here, so it must be emptied first, or the previous
    // message would go out again in front of this one.
    m_bundle.clear();
    message.write(m_writer);
    m_transport->send(STREAM_DOCUMENT, m_bundle.bytes());
}

Futures::Future<std::shared_ptr<Documents>> ClientDocumentHandler::requestListOfAllDocumentsFromServer()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The promise is stored only after the request went out. If sending throws, m_listPromise
    // stays null and the next call asks again; once stored, it also answers calls made after the
    // list has arrived.
    if (!m_listPromise) {
        sendMessage(MessageDocumentRequestListAll());
        m_listPromise = std::make_shared<Futures::SharedPromise<std::shared_ptr<Documents>>>();
    }
    return m_listPromise->getFuture();
}

void ClientDocumentHandler::processDocumentInfo(const MessageDocumentInfoList& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const MessageDocumentInfoList::Info& record : message.documents) {
        // Existing entries are updated in place so that whoever holds them sees the new values. An
        // entry missing from the list may still be known to the object map, for example after a
        // subscription by id; that object is then reused instead of making a second one for the
        // same document.
        std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(record.documentId);
        const bool isNew = !info;
        if (isNew) {
            info = m_connection.objectMap().findDocumentInfoById(record.documentId);
            if (!info)
                info = std::make_shared<DocumentInfo>(shared_from_this());
        }
        info->setDocumentName(record.name);
        info->setDocumentVersion(record.version);
        info->setDocumentType(record.typeName);
        info->setDocumentId(record.documentId);
        bool ok = false;
        const DocumentState state = toDocumentState(record.stateName, ok);
        // The fields set so far stay; the entry is not added and the rest of the message is not read.
        if (!ok)
            throw std::invalid_argument("ClientDocumentHandler::processDocumentInfo # parsing failed");
        info->setDocumentState(state);
        info->setPasswordStates(record.hasMainPassword, record.hasAccessPassword);
        info->setSize(record.size);
        info->setCreatedTimestamp(record.created);
        info->setModifiedTimestamp(record.modified);
        // Added last, so the list never receives an entry whose fields are only partly set.
        if (isNew)
            m_documents->addDocumentInfo(info);
    }
    // A partial message updates entries but completes nothing; the waiting future needs the
    // message that is marked complete.
    if (!message.completeList)
        return;
    if (!m_listPromise) {
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentInfo # NULL promise(!)");
        return;
    }
    m_documents->eventSend("documents-received");
    // A shared promise can be fulfilled only once. A second complete list therefore sends the
    // event again but leaves the promise alone.
    if (!m_listPromise->isFulfilled())
        m_listPromise->setValue(m_documents);
}

void ClientDocumentHandler::processDocumentInfoUpdate(const MessageDocumentInfoUpdate& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An update for a document that is not in the list is dropped silently; no entry is created
    // from it, since it carries no name, type or state.
    if (const std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(message.documentId)) {
        info->setSize(message.size);
        info->setModifiedTimestamp(message.modified);
    }
}

void ClientDocumentHandler::processDocumentChangeState(const MessageDocumentChangeState& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    bool ok = false;
    const DocumentState state = toDocumentState(message.stateName, ok);
    // Unlike in processDocumentInfo, an unknown state name does not throw here: the message is
    // dropped and the entry keeps its old state.
    if (!ok) {
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentChangeState # Bad state %s",
                             message.stateName.constData());
        return;
    }
    if (const std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(message.documentId))
        info->setDocumentState(state);
}

void ClientDocumentHandler::processDocumentNewResponse(const MessageDocumentNewResponse& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The table is keyed by signed ids while the message carries an unsigned one. The cast wraps,
    // so 4294967295 is looked up as -1, and connectionStateChanged casts back to the same value.
    const auto it = m_pendingCreates.find(static_cast<int32_t>(message.documentWireId));
    if (it == m_pendingCreates.end()) {
        Ferrow::Trace::error("Received unexpected MessageDocumentNewResponse from the server");
        return;
    }
    // The callback is moved out and its entry erased before the call, so it runs once even if it
    // throws, and it may change m_pendingCreates itself.
    const NewResponseCallback callback = std::move(it->second);
    m_pendingCreates.erase(it);
    callback(message);
}

void ClientDocumentHandler::processDocumentSubscribeResponse(const MessageDocumentSubscribeResponse& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The answer is matched by document id. No match is normal after resubscribeDocument, which
    // adds no entry to m_subscriptions.
    const auto pending = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](const DocumentSubscription& s) {
        return s.document->documentInfo()->documentId() == message.documentId;
    });
    if (message.result == MessageDocumentSubscribeResponse::Subscribed) {
        // A successful answer without a waiting subscription is ignored.
        if (pending == m_subscriptions.end())
            return;
        // A copy, not a reference into the entry: completeSubscriptionOf erases the entry while
        // the document is still in use.
        const std::shared_ptr<DocumentConnection> document = pending->document;
        document->setViewOnly(message.connectionFlags & MessageDocumentSubscribeResponse::kViewOnly);
        if (!message.message.isEmpty())
            document->internal()->addErrorMessage(message.message, Ferrow::Trace::Warning);
        if (pending->promise->isFulfilled())
            return;
        // Being accepted is not enough to complete the future; the document must also have reached
        // Connected. If it is there already, no further state change can be relied on, so the
        // subscription is completed right away.
        if (document->state() == Connected) {
            completeSubscriptionOf(document);
            return;
        }
        const std::weak_ptr<ClientDocumentHandler> weakHandler = weak_from_this();
        const std::weak_ptr<DocumentConnection> weakDocument = document;
        // Both captures are weak: the listener is registered on the document, and a strong pointer
        // to it would keep the document alive through its own listener. Later changes to Connected
        // do no harm, as completeSubscriptionOf then finds no entry.
        document->eventAddListener("state-changed", document.get(), Ostrel::Node::SYNCHRONOUS,
                                   [weakHandler, weakDocument](const Ferrow::BinaryData&) {
                                       const auto handler = weakHandler.lock();
                                       const auto document = weakDocument.lock();
                                       if (handler && document && document->state() == Connected)
                                           handler->completeSubscriptionOf(document);
                                   });
        return;
    }
    // From here on the server has refused. The wire id is released so that the document is no
    // longer found by findConnectionById; entries whose document is gone are passed over.
    for (auto it = m_wireIds.begin(); it != m_wireIds.end(); ++it) {
        const auto document = it->second.lock();
        if (!document || document->documentInfo()->documentId() != message.documentId)
            continue;
        // A refused refetch leaves the earlier subscription in place on the server: the replica stays.
        if (pending == m_subscriptions.end() && document->internal()->isRefetchSent()) {
            document->internal()->refetchRefused(message.message);
            return;
        }
        // Erasing invalidates the iterator, so the loop has to end here. The iterator pending
        // belongs to another container and stays valid.
        m_wireIds.erase(it);
        break;
    }
    if (pending == m_subscriptions.end()) {
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentSubscribeResponse # No subscription for %s",
                             message.documentId.constData());
        return;
    }
    // The promise is copied and the entry erased first, because setException may run a
    // continuation that subscribes the same document again. With the old entry still present, that
    // call would join the subscription that has just failed.
    const auto promise = pending->promise;
    m_subscriptions.erase(pending);
    promise->setException(
        ClientToServerConnection::SubscribeException(message.message.toStdString(), subscribeErrorCode(message.result)));
}

void ClientDocumentHandler::setDocuments(const std::shared_ptr<Documents>& documents)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_documents = documents;
    // The entries may have been made for another handler; they are pointed at this one so that
    // their requests go through it. This needs the handler to be owned by a shared_ptr already, so
    // it cannot be done from the constructor.
    for (const std::shared_ptr<DocumentInfo>& info : m_documents->documents())
        info->setDocumentHandler(shared_from_this());
}

void ClientDocumentHandler::invalidateAllDocuments()
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const std::shared_ptr<DocumentInfo>& info : m_documents->documents())
        info->setDocumentState(Invalidated);
}

void ClientDocumentHandler::connectionStateChanged(ConnectionState state)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Other states leave everything waiting, since the handler outlives a reconnection and answers
    // may still come.
    if (state != ConnectionFailedPermanent)
        return;
    failPendingRequests();
    // Taken out as a whole, so that a continuation which subscribes again changes the empty member
    // and not the vector being walked.
    auto subscriptions = std::exchange(m_subscriptions, {});
    for (DocumentSubscription& pending : subscriptions) {
        if (!pending.promise->isFulfilled())
            pending.promise->setException(std::runtime_error("Connection failed"));
    }
    MessageDocumentNewResponse lost;
    lost.result = 2;
    lost.errorText = QStringLiteral("Connection lost");
    auto pending = std::move(m_pendingCreates);
    // A moved-from map has no guaranteed content, so it is cleared explicitly before callbacks can
    // add to it.
    m_pendingCreates.clear();
    for (auto& [wireId, callback] : pending) {
        // One message serves all callbacks; only the wire id differs between them.
        lost.documentWireId = static_cast<uint32_t>(wireId);
        callback(lost);
    }
}

Futures::Future<std::shared_ptr<DocumentConnection>> ClientDocumentHandler::subscribeDocument(
    const std::shared_ptr<DocumentInfo>& info, const QString& password, DocumentPasswordType passwordType,
    bool waitComplete)
{
    FERROW_ASSERT_MAIN_THREAD();
    using Result = std::shared_ptr<DocumentConnection>;
    // A connection without a root has not been received yet, so it does not count as finished and
    // the pending entries are searched instead.
    if (const Result existing = findConnectionById(info->documentId()); existing && existing->documentRoot())
        return Futures::makeFuture(existing);
    // A second caller shares the first one's future, and its password is not sent. A different
    // waitComplete is only logged; the first caller's choice stands.
    for (const DocumentSubscription& pending : m_subscriptions) {
        if (pending.document->documentInfo()->documentId() != info->documentId())
            continue;
        if (pending.waitComplete != waitComplete)
            Ferrow::Trace::error("ClientDocumentHandler::subscribeDocument # Cannot change wait-complete behaviour");
        return pending.promise->getFuture();
    }
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock();
    if (!manager) {
        // Nothing could be received into the document: fail rather than hand out an empty document.
        Ferrow::Trace::error("Trying to subscribe a document, but ConnectionManager is null");
        return Futures::makeFuture<Result>(std::runtime_error("ConnectionManager not found"));
    }
    // The wire id is looked up by the entry's local id, while the server learns the pair of
    // documentId and wire id from this message.
    const uint32_t wireId = m_connection.objectMap().getOrAllocateDocumentWireId(info->id(), info);
    MessageDocumentSubscribe subscribe;
    subscribe.documentId = info->documentId();
    subscribe.documentWireId = wireId;
    subscribe.password = password;
    subscribe.passwordType = passwordType;
    // The answer cannot overtake the set-up below: receiveData only collects, and the actions are
    // performed on this same main thread later.
    sendMessage(subscribe);
    const Result document = DocumentConnection::create(m_connection.shared_from_this(), info);
    // Has to precede addDocumentConnection, which opens the way for node-sync traffic into the
    // document.
    document->setElementFactory(manager->elementFactory(info->documentType()));
    addDocumentConnection(wireId, document);
    document->internal()->setWaitUntilDocumentIsComplete(waitComplete);
    document->internal()->setSubscriptionPassword(password, passwordType);
    auto promise = std::make_shared<Futures::SharedPromise<Result>>();
    // This entry is what keeps the new document alive while the answer is outstanding, as
    // m_wireIds holds it only weakly.
    m_subscriptions.push_back({promise, document, waitComplete});
    return promise->getFuture();
}

Futures::Future<std::shared_ptr<DocumentConnection>> ClientDocumentHandler::subscribeCanvas(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::shared_ptr<DocumentInfo> info = m_connection.objectMap().findDocumentInfoById(documentId);
    if (!info && m_documents)
        info = m_documents->findDocumentInfoById(documentId);
    // The type must be set here, because subscribeDocument picks the element factory by it. The
    // new entry is not added to m_documents.
    if (!info) {
        info = std::make_shared<DocumentInfo>(shared_from_this());
        info->setDocumentType("qv-brevia");
        info->setDocumentId(documentId);
    }
    return subscribeDocument(info, QString(), MainPassword, true);
}

void ClientDocumentHandler::resubscribeDocument(const DocumentConnectionInternal& replica, const QString& password,
                                                DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto subscribe = std::make_shared<MessageDocumentSubscribe>();
    subscribe->documentId = replica.documentInfo()->documentId();
    // Reusing the wire id keeps the routing set up by addDocumentConnection valid for the new
    // copy.
    subscribe->documentWireId = replica.documentWireId();
    subscribe->password = password;
    subscribe->passwordType = passwordType;
    // Queued behind the node-sync messages already waiting, so that the server's copy includes them.
    m_connection.addMessageToOutgoingQueue(STREAM_DOCUMENT, std::move(subscribe));
}

std::shared_ptr<DocumentConnection> ClientDocumentHandler::findConnectionById(const QByteArray& documentId) const
{
    // Also finds documents whose subscription is still waiting; callers that need content must
    // check for the root, as subscribeDocument does.
    for (const auto& [wireId, weak] : m_wireIds) {
        const std::shared_ptr<DocumentConnection> document = weak.lock();
        if (document && document->documentInfo()->documentId() == documentId)
            return document;
    }
    return nullptr;
}

void ClientDocumentHandler::completeSubscriptionOf(const std::shared_ptr<DocumentConnection>& document)
{
    // Compared by object and not by document id, so a late state change of an older connection
    // cannot complete a newer subscription.
    const auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                                 [&](const DocumentSubscription& pending) { return pending.document == document; });
    if (it == m_subscriptions.end())
        return;
    const auto promise = it->promise;
    m_subscriptions.erase(it);
    if (!promise->isFulfilled())
        promise->setValue(document);
}

std::vector<std::shared_ptr<DocumentConnectionInternal>> ClientDocumentHandler::documentConnections() const
{
    // The result holds strong pointers, so a caller may close documents while walking it without
    // touching m_wireIds underneath itself.
    std::vector<std::shared_ptr<DocumentConnectionInternal>> replicas;
    for (const auto& [wireId, weak] : m_wireIds) {
        if (const auto document = weak.lock())
            replicas.push_back(document->internal());
    }
    return replicas;
}

void ClientDocumentHandler::addDocumentConnection(uint32_t wireId, const std::shared_ptr<DocumentConnection>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The first mapping wins: a second document under the same id is neither stored nor routed.
    if (m_wireIds.count(wireId)) {
        Ferrow::Trace::error("ClientDocumentHandler::addDocumentConnection # Wire id %u is already present", wireId);
        return;
    }
    m_wireIds[wireId] = document;
    if (ClientNodeSyncHandler* nodeSync = m_connection.nodeSyncHandler())
        nodeSync->addDocumentConnection(wireId, document->internal());
}

void ClientDocumentHandler::dropConnection(DocumentConnectionInternal* replica)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentUnsubscribe unsubscribe;
    unsubscribe.documentWireId = replica->documentWireId();
    sendMessage(unsubscribe);
    // The object map is keyed by the entry's local id, so without an entry there is nothing to
    // release in it.
    if (replica->documentInfo())
        m_connection.objectMap().erase(replica->documentInfo()->id());
    for (auto it = m_wireIds.begin(); it != m_wireIds.end();) {
        const auto document = it->second.lock();
        // A document already being destroyed can no longer be locked, so expired entries are
        // erased as well as the matching one. The iterator continues from what erase returns,
        // which keeps the walk valid.
        it = !document || document->internal().get() == replica ? m_wireIds.erase(it) : std::next(it);
    }
}

} // namespace Korrin

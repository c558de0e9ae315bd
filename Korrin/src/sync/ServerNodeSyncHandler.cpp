/*
 * Carries one client's node-sync traffic in both directions. An incoming bundle is decoded
 * completely, then its actions run in order: channel actions on the handler itself, the rest on
 * the active document connection, which a channel action selects. Outgoing messages collect in one
 * bundle that leaves at the end of the pass, or earlier once it is large; a per-thread list holds
 * the handlers that wait. Asset downloads are answered after an access check that may finish
 * later, so its callbacks hold the handler weakly.
 */
#include "sync/ServerNodeSyncHandler.h"

#include "accounts/PermissionManager.h"
#include "assets/AssetReader.h"
#include "assets/AssetStorage.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageType.h"
#include "sync/SyncServerHost.h"
#include "documents/DocumentStorage.h"
#include "sync/ServerChannelActions.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncActionFactory.h"
#include "sync/ServerToClientConnection.h"

#include "brisko/BundleCore.h"
#include "ferrow/StringUtils.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/PassEnd.h"
#include "tolvik/TransportManager.h"

#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace Korrin {

namespace {

// The channel's decoder: the node, attribute and transaction actions, then the channel's own.
const ServerNodeSyncActionFactory& actionFactory()
{
    // Built once, on the first call, and shared by every handler. The result is const, so the
    // channel's own actions have to be added inside the lambda.
    static const ServerNodeSyncActionFactory factory = [] {
        ServerNodeSyncActionFactory f;
        f.addFactory<ServerActionDocumentConnectionActive>(MESSAGE_DOCUMENT_CONNECTION_ACTIVE);
        f.addFactory<ServerActionDocumentEnd>(MESSAGE_DOCUMENT_END);
        f.addFactory<ServerActionAssetSet>(MESSAGE_ASSET_SET);
        f.addFactory<ServerActionAssetDuplicate>(MESSAGE_ASSET_DUPLICATE);
        f.addFactory<ServerActionAssetDownload>(MESSAGE_ASSET_DOWNLOAD);
        return f;
    }();
    return factory;
}

// The handlers with a bundle waiting for the end of this thread's pass: one job of the pass's produce phase
// sends them all, whatever the number of clients a change reaches; the transports write them, with what
// else the pass sent to the same clients, in the write phase that follows.
struct PassFlush
{
    // Held weakly: a handler destroyed before the pass ends is skipped by flushPass.
    std::vector<std::weak_ptr<ServerNodeSyncHandler>> handlers;
    // True from the posting of the job until flushPass starts, so ten waiting handlers still cause
    // one job.
    bool posted = false;
};

PassFlush& passFlush()
{
    // One list per thread, so it needs no lock.
    thread_local PassFlush pass;
    return pass;
}

void flushPass()
{
    PassFlush& pass = passFlush();
    // Reset before anything is sent: a message queued during the sends then posts a new job
    // instead of waiting for one that has already run.
    pass.posted = false;
    std::vector<std::weak_ptr<ServerNodeSyncHandler>> handlers;
    // The loop works on a list of its own, because a flush that leads to new messages may append
    // to pass.handlers, which would invalidate the iterators.
    handlers.swap(pass.handlers);
    for (const std::weak_ptr<ServerNodeSyncHandler>& weak : handlers) {
        if (const std::shared_ptr<ServerNodeSyncHandler> handler = weak.lock())
            handler->flushPending();
    }
}

} // namespace

// The writer appends to m_bundle, so m_bundle has to stay declared before m_writer in the class.
ServerNodeSyncHandler::ServerNodeSyncHandler(ServerToClientConnection& connection)
    : m_connection(connection), m_writer(m_bundle, &connection.statistics(), connection.protocolVersion())
{
    // The result is ignored; the call builds the shared decoder now rather than on the first
    // bundle.
    actionFactory();
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_connection.transport())
        transport->setReceiver(kStream, this);
}

ServerNodeSyncHandler::~ServerNodeSyncHandler()
{
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_connection.transport()) {
        // Unregisters only itself: if another receiver has taken the stream since, that one stays.
        if (transport->receiver(kStream) == this)
            transport->setReceiver(kStream, nullptr);
    }
}

uint32_t ServerNodeSyncHandler::connectionId() const
{
    return m_connection.connectionId();
}

void ServerNodeSyncHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream != kStream)
        throw std::invalid_argument("ServerNodeSyncHandler::receiveData # Wrong stream index");
    const Brisko::BundleCore core(bundle);
    MessageReader reader(core, &m_connection.statistics(), m_writer.protocolVersion());
    ServerNodeSyncActionFactory::ActionList actions;
    try {
        actionFactory().addActionsToList(actions, reader, kStream);
    } catch (const std::exception& e) {
        // A bundle that fails to decode performs nothing, not even the actions before the broken one.
        Ferrow::Trace::error("ServerNodeSyncHandler::receiveData # Caught exception %s", e.what());
        // A decoding error ends the whole connection, whereas an action that throws in the loop
        // below is only logged.
        m_connection.stopAfterError(QStringLiteral("Error in server node sync handler: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (actions.empty()) {
        Ferrow::Trace::error("ServerNodeSyncHandler::receiveData # %u # No actions from %d bytes", connectionId(),
                             static_cast<int>(bundle.size()));
        return;
    }
    // Keeps this handler alive while an action might end the connection.
    const std::shared_ptr<ServerNodeSyncHandler> self = shared_from_this();
    for (const std::shared_ptr<ServerNodeSyncAction>& action : actions) {
        // Asked before each action, since the one before may have ended the connection; the rest
        // of the bundle is then dropped.
        if (m_connection.isFinished())
            break;
        try {
            // The active connection is read anew for each action, so a selection takes effect for
            // the actions after it in the same bundle. The local shared pointer keeps that
            // connection alive even if the action makes the handler let go of it. With no active
            // connection the action is dropped.
            if (isChannelAction(*action)) {
                action->performDocumentSelect(*this);
            } else if (const std::shared_ptr<ServerDocumentConnection> active = m_active) {
                active->receiveAction(action);
            }
        } catch (const std::exception& e) {
            const ServerNodeSyncAction& failed = *action;
            Ferrow::Trace::error("ServerNodeSyncHandler::receiveData # Caught exception %s with action %s", e.what(),
                                 Ferrow::StringUtils::demangle(typeid(failed)).constData());
        }
    }
}

std::shared_ptr<ServerDocumentConnection> ServerNodeSyncHandler::findDocumentSyncHandler(uint32_t wireId) const
{
    const auto it = m_documentConnections.find(wireId);
    if (it != m_documentConnections.end())
        return it->second;
    Ferrow::Trace::error("ServerNodeSyncHandler::findDocumentSyncHandler # Failed to find document connection for wire id %u",
                         wireId);
    return nullptr;
}

std::shared_ptr<ServerDocumentConnection> ServerNodeSyncHandler::findOrCreateDocumentSyncHandler(uint32_t wireId,
                                                                                                 bool viewOnly)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An existing connection is reused only for the same view-only flag; it is never switched from
    // one mode to the other.
    if (const auto it = m_documentConnections.find(wireId); it != m_documentConnections.end()) {
        if (it->second->isViewOnly() == viewOnly)
            return it->second;
        throw std::runtime_error("Can't have both view-only and edit connection to the same document");
    }
    const std::shared_ptr<DocumentMap::Item> item = m_connection.documents().findByWireId(wireId);
    if (!item || !item->document)
        throw std::invalid_argument(QStringLiteral("ERROR: No document with wire id %1").arg(wireId).toStdString());
    std::shared_ptr<ServerDocumentConnection> connection =
        ServerDocumentConnection::create(*this, m_connection, item->document, wireId, viewOnly);
    // The map owns the connection, while the document gets a raw pointer. That pointer has to be
    // taken back with removeConnection before the entry goes, as unsubscribeDocument does.
    m_documentConnections.emplace(wireId, connection);
    item->document->addConnection(connection.get());
    return connection;
}

void ServerNodeSyncHandler::activateSendDocument(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only a change of document is announced: calls with 5, 5 and 7 queue two messages. The member
    // starts at 0, so a first call with 0 queues nothing.
    if (wireId == m_announcedWireId)
        return;
    m_announcedWireId = wireId;
    MessageDocumentConnectionActive message;
    message.documentWireId = wireId;
    queueMessage(message);
}

void ServerNodeSyncHandler::queueMessage(const MessageObject& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without a transport the message is dropped silently, and the caller gets no error.
    if (!m_connection.hasTransport())
        return;
    // A message that fails while it is written leaves nothing of itself in the client's bundle, whose other
    // messages would otherwise be read through its broken bytes.
    const uint32_t before = m_bundle.size();
    try {
        message.write(m_writer);
    } catch (...) {
        m_bundle.truncate(before);
        throw;
    }
    queued();
}

void ServerNodeSyncHandler::queueEncoded(MessageType type, const QByteArray& encoded,
                                         std::initializer_list<EncodedField> fields)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection.hasTransport())
        return;
    // All fields are checked before anything is counted or appended, so a bad one throws with the
    // bundle unchanged. In a message of 20 bytes offset 16 is the last that fits (16 + 4 = 20); 17
    // throws.
    for (const EncodedField& field : fields) {
        if (field.offset + sizeof(field.value) > uint32_t(encoded.size()))
            throw std::invalid_argument("ServerNodeSyncHandler::queueEncoded # Wire id outside the message");
    }
    // Counted by hand, because the bytes go into the bundle without passing through the writer.
    if (MessageStatistics* statistics = m_writer.statistics())
        statistics->incrementSentMessageCount(type);
    char* at = m_bundle.grow(uint32_t(encoded.size()));
    std::memcpy(at, encoded.constData(), size_t(encoded.size()));
    // The values are written into the bundle's copy, so the shared encoding stays as it was for
    // the next receiver. memcpy is used since the offset need not be aligned.
    for (const EncodedField& field : fields) {
        const uint32_t littleEndian = qToLittleEndian(field.value);
        std::memcpy(at + field.offset, &littleEndian, sizeof(littleEndian));
    }
    queued();
}

void ServerNodeSyncHandler::queued()
{
    // Checked after the append, so a bundle can exceed 262144 bytes by part of its last message.
    // The reserve below asks for 262144 + 16384 = 278528 bytes.
    if (m_bundle.size() >= kFlushBytes) {
        flushPending();
        // More follows a full bundle as a rule (a document's introduction, a burst): the next one gets its
        // room at once instead of growing to it step by step (nothing when the old buffer came back).
        m_bundle.reserve(kFlushBytes + kFlushBytes / 16);
        return;
    }
    // Keeps a waiting handler from being listed again with each message. After an early flush it
    // can be listed twice in one pass; the second visit normally finds an empty bundle and
    // returns.
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    PassFlush& pass = passFlush();
    pass.handlers.push_back(weak_from_this());
    if (!pass.posted) {
        pass.posted = true;
        Tolvik::PassEnd::post(Tolvik::PassEnd::Produce, flushPass);
    }
}

void ServerNodeSyncHandler::flushPending()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Cleared even when there is nothing to send, otherwise later messages would never join a
    // flush again.
    m_flushScheduled = false;
    if (m_bundle.isEmpty())
        return;
    // The bytes are taken out and the bundle emptied before the send, so a message queued while
    // sending starts a new bundle and is not lost.
    QByteArray bytes = m_bundle.bytes();
    m_bundle.clear();
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_connection.transport())
        transport->send(kStream, bytes);
    // A bundle the transport has already handed to its device is ours alone again: its buffer serves the
    // next pass instead of growing a new one from nothing (unless something was queued meanwhile).
    if (m_bundle.isEmpty() && bytes.isDetached() && bytes.capacity() <= int(2 * kFlushBytes)) {
        m_bundle = Brisko::BundleCore(bytes);
        // Dropping the local reference before the clear leaves the bundle without this second
        // owner of the buffer. Buffers above 512 KiB do not get here and are released, so one
        // burst does not keep its memory for the client's lifetime.
        bytes = QByteArray();
        m_bundle.clear();
    }
}

void ServerNodeSyncHandler::processDocumentConnectionActive(const MessageDocumentConnectionActive& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An unknown wire id leaves no active connection rather than the previous one, so the document
    // actions that follow are dropped and cannot reach the wrong document.
    m_active = findDocumentSyncHandler(message.documentWireId);
}

void ServerNodeSyncHandler::unsubscribeDocument(uint32_t wireId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const auto it = m_documentConnections.find(wireId); it != m_documentConnections.end()) {
        // This copy keeps the connection alive after its map entry is erased, as it is still
        // compared with m_active below.
        const std::shared_ptr<ServerDocumentConnection> connection = it->second;
        connection->finish();
        if (connection->document())
            connection->document()->removeConnection(connection.get());
        m_documentConnections.erase(wireId);
        // m_active is a second owner; left set, it would go on passing actions to a finished
        // connection.
        if (m_active == connection)
            m_active.reset();
    }
    // The subscription is removed even when no document connection was ever created for the wire
    // id.
    if (const std::shared_ptr<DocumentMap::Item> item = m_connection.documents().findByWireId(wireId))
        m_connection.documents().eraseByDocumentId(item->documentId);
    m_connection.documents().eraseByWireId(wireId);
}

void ServerNodeSyncHandler::finish()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Sends what was queued so far, before the connections finish. The second flush sends what
    // they queue while finishing, which could not rely on the pass's job: that holds the handler
    // weakly.
    flushPending();
    for (const auto& [wireId, connection] : m_documentConnections)
        connection->finish();
    flushPending();
}

void ServerNodeSyncHandler::processAssetDownload(const MessageAssetDownload& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The access check may complete after the client has gone; both continuations then do nothing.
    // The error branch comes last in the chain, so it also answers the request when
    // processAssetDownloadImpl throws.
    std::weak_ptr<ServerNodeSyncHandler> weakSelf = weak_from_this();
    checkAccessToAsset(message.hash)
        .thenValue([weakSelf, message](Futures::Unit) {
            if (const auto self = weakSelf.lock())
                self->processAssetDownloadImpl(message);
        })
        .thenError([weakSelf, requestId = message.requestId](const Futures::exception_wrapper& e) {
            if (const auto self = weakSelf.lock())
                self->sendDownloadResponse(requestId, false, QString::fromStdString(e.what()));
        });
}

Futures::Future<Futures::Unit> ServerNodeSyncHandler::checkAccessToAsset(const QByteArray& assetId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An asset shown by one of the client's open documents is granted at once, without asking the
    // storage or the permissions.
    for (const auto& [wireId, connection] : m_documentConnections) {
        if (connection->showsAsset(assetId))
            return Futures::makeFuture();
    }
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    if (!server)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Server is shutting down"));
    const std::shared_ptr<DocumentStorage> storage = server->storage();
    if (!storage)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Permission denied"));
    std::weak_ptr<SyncServerHost> weakServer = server;
    std::weak_ptr<ServerNodeSyncHandler> weakSelf = weak_from_this();
    // The storage looks assets up by the hex form of the id. The via call brings the continuation
    // to the main thread, where the documents and permissions are used.
    return storage->documentsWithAsset(assetId.toHex())
        .via(server->mainThreadExecutor().get())
        .thenValue([weakServer, weakSelf](const QList<QByteArray>& documentIds) {
            // Server and handler are looked up again, as either may be gone by now. An exception
            // thrown here fails the future, and its text becomes the refusal sent to the client.
            const std::shared_ptr<SyncServerHost> server = weakServer.lock();
            if (!server)
                throw std::runtime_error("Server is shutting down");
            const auto self = weakSelf.lock();
            PermissionManager* permissions = self ? self->m_connection.permissionManager() : nullptr;
            if (!permissions)
                throw std::runtime_error("Internal server error");
            // One document the acting user may view is enough. Ids the server finds no document
            // for are skipped, and an empty list ends in the refusal below.
            for (const QByteArray& id : documentIds) {
                const std::shared_ptr<ServerDocument> document =
                    server->documents() ? server->documents()->findDocumentById(id) : nullptr;
                if (document && document->documentType() == "qv-brevia" &&
                    permissions->isAllowed(self->m_connection.actingUser(), DocumentAction::ViewContent,
                                           document->documentType(), document->id(),
                                           document->name().toUtf8()))
                    return Futures::Unit{};
            }
            throw std::runtime_error("Permission denied");
        });
}

void ServerNodeSyncHandler::processAssetDownloadImpl(const MessageAssetDownload& message)
{
    // The transport or the server may have gone during the check; the request then ends without an
    // answer.
    const std::shared_ptr<SyncServerHost> server = m_connection.server();
    if (!m_connection.hasTransport() || !server)
        return;
    const std::shared_ptr<AssetStorage>& assets = server->assetStorage();
    const AssetStorage::ItemPtr item = assets ? assets->item(message.hash) : nullptr;
    if (!item) {
        sendDownloadResponse(message.requestId, false, QStringLiteral("Item not found"));
        return;
    }
    sendDownloadResponse(message.requestId, true, QString());
    if (const std::shared_ptr<AssetReader> reader = m_connection.assetReader())
        reader->addReadJob(item, message.startOffset, message.priority);
}

void ServerNodeSyncHandler::sendDownloadResponse(uint32_t requestId, bool success, const QString& text)
{
    if (!m_connection.hasTransport())
        return;
    MessageAssetDownloadResponse response;
    response.requestId = requestId;
    // Every refusal has code 1, so only the text tells the client the reason.
    response.errorCode = success ? 0 : 1;
    response.errorText = text;
    queueMessage(response);
}

} // namespace Korrin

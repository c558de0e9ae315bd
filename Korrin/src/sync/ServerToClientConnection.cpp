/*
 * Runs the server's end of one client link from login to removal. Construction hooks the
 * connection into the transport, the handshake and its channel handlers, and a second step joins
 * the account events. After that, bundles come in through the receiver, which builds the video,
 * flush and asset handlers on demand. State changes of the transport decide whether the connection
 * waits for a reconnect or leaves the server. An error or account change only marks the connection
 * as finishing and schedules its removal, while finish() does the orderly teardown and the
 * destructor releases what is left.
 */
#include "sync/ServerToClientConnection.h"

#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "accounts/UserManager.h"
#include "assets/AssetReader.h"
#include "assets/AssetSyncHandler.h"
#include "core/DocumentState.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageConnectionShutdown.h"
#include "sync/ConnectionAccountEvents.h"
#include "sync/ConnectionDocumentChannel.h"
#include "sync/ConnectionNodeSyncChannel.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageType.h"
#include "sync/SyncServerHost.h"
#include "sync/ConnectionHandShake.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerFlushHandler.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/SyncServices.h"
#include "video/ServerVideoStreamHandler.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"
#include "tolvik/TransportManager.h"

#include <QTimer>

namespace Korrin {

namespace {

// Raised in the constructor and lowered in the destructor, so it counts objects still in memory,
// including a finished connection that somebody still holds.
std::atomic<int> s_liveConnections{0};

} // namespace

// Two steps are needed because init() calls shared_from_this(), which throws until a shared
// pointer owns the object. That is not yet so inside the constructor.
std::shared_ptr<ServerToClientConnection>
ServerToClientConnection::create(const std::shared_ptr<SyncServerHost>& server,
                                 const std::shared_ptr<Tolvik::TransportManager>& transport,
                                 const std::shared_ptr<ConnectionHandShake>& handShake, uint32_t connectionId,
                                 const User& user, std::shared_ptr<const SyncServices> services)
{
    auto connection = std::make_shared<ServerToClientConnection>(server, transport, handShake, connectionId, user,
                                                                 std::move(services));
    connection->init();
    return connection;
}

// The returned function holds its own reference to the services, so they live at least as long as
// the factory, and its connections share one services object.
std::function<std::shared_ptr<LoggedInConnection>(
    const std::shared_ptr<SyncServerHost>&, const std::shared_ptr<Tolvik::TransportManager>&,
    const std::shared_ptr<ConnectionHandShake>&, uint32_t, const LoginUser&)>
ServerToClientConnection::connectionFactory(std::shared_ptr<const SyncServices> services)
{
    return [services](const std::shared_ptr<SyncServerHost>& server,
                      const std::shared_ptr<Tolvik::TransportManager>& transport,
                      const std::shared_ptr<ConnectionHandShake>& handShake, uint32_t connectionId,
                      const LoginUser& login) -> std::shared_ptr<LoggedInConnection> {
        return create(server, transport, handShake, connectionId, userFromLogin(login), services);
    };
}

// Copies the login field by field; the login's name becomes fullName. A User field not assigned
// here keeps its default.
User ServerToClientConnection::userFromLogin(const LoginUser& login)
{
    User user;
    user.id = login.id;
    user.fullName = login.name;
    user.email = login.email;
    user.serverId = login.serverId;
    user.admin = login.admin;
    user.blocked = login.blocked;
    user.needEmailConfirmation = login.needEmailConfirmation;
    user.approved = login.approved;
    user.created = login.created;
    user.lastLogin = login.lastLogin;
    user.groups = login.groups;
    return user;
}

// Server, transport, handshake and services may each be null. The fallbacks are an empty reconnect
// token, a grace of 30 seconds, protocol version 0 and an empty SyncServices. m_services is
// therefore never null, and later code tests only the members inside it. m_writer writes into
// m_bundle and counts in m_statistics, so both must stay declared before it in the class.
ServerToClientConnection::ServerToClientConnection(const std::shared_ptr<SyncServerHost>& server,
                                                   const std::shared_ptr<Tolvik::TransportManager>& transport,
                                                   const std::shared_ptr<ConnectionHandShake>& handShake,
                                                   uint32_t connectionId, const User& user,
                                                   std::shared_ptr<const SyncServices> services)
    : m_server(server), m_transport(transport), m_connectionId(connectionId),
      m_reconnectToken(handShake ? handShake->reconnectToken() : QByteArray()),
      m_writer(m_bundle, &m_statistics, 0), m_handShake(handShake),
      m_services(services ? std::move(services) : std::make_shared<const SyncServices>())
{
    FERROW_ASSERT_MAIN_THREAD();
    if (server)
        m_reconnectGrace = server->reconnectGrace();
    if (transport)
        m_actingUser.ipAddress = transport->peerAddress();
    m_actingUser.user = user;
    ++s_liveConnections;
    // The destructor removes the listener, so the raw pointer never outlives this connection.
    if (transport) {
        m_stateListenerId = transport->eventAddListener("state-changed", nullptr, Ostrel::Node::SYNCHRONOUS,
                                                        [this](const Ferrow::BinaryData&) { transportStateChanged(); });
    }
    // The handshake gets a raw pointer back to this object; the destructor sets it to null again.
    if (m_handShake)
        m_handShake->setClientConnection(this);
    // This handler comes first because the node-sync channel, setProtocolVersion() and the
    // document handler's factory below all use it.
    m_nodeSyncHandler = std::make_shared<ServerNodeSyncHandler>(*this);
    m_documentChannel = std::make_unique<ConnectionDocumentChannel>(*this);
    m_nodeSyncChannel = std::make_shared<ConnectionNodeSyncChannel>(m_nodeSyncHandler);
    // Channels made from here on start with the handshake's version; later changes reach them too.
    setProtocolVersion(m_handShake ? static_cast<ProtocolVersion>(m_handShake->protocolVersion()) : 0);
    // Made after the version is set, so the call above cannot reach this handler. The factory
    // receives the connection itself and can read the version from it.
    if (m_services->makeDocumentHandler)
        m_documentHandler = m_services->makeDocumentHandler(*this, *m_nodeSyncHandler);
    if (transport) {
        transport->setReceiver(STREAM_VIDEO, this);
        transport->setReceiver(STREAM_FLUSH, this);
        // Without a factory for the asset handler, receiveData() would have nothing to pass the
        // bundles to, so the stream is left unregistered.
        if (m_services->makeAssetSyncHandler)
            transport->setReceiver(STREAM_ASSET_DATA, this);
    }
}

// Undoes the constructor's registrations even when finish() never ran. After finish() m_transport
// is null and the transport block is skipped. weak_from_this() has already expired here: it can no
// longer be locked, but it still identifies this object when compared by owner.
ServerToClientConnection::~ServerToClientConnection()
{
    --s_liveConnections;
    if (m_handShake) {
        m_handShake->setClientConnection(nullptr);
        if (const std::shared_ptr<SyncServerHost> server = m_server.lock())
            server->removeHandShake(m_handShake);
    }
    if (m_transport) {
        m_transport->eventRemoveListener(m_stateListenerId);
        m_transport->setAllReceivers(nullptr);
    }
    // A connection never finished leaves the account events here, without touching the managers.
    if (m_services->accountEvents)
        m_services->accountEvents->forget(weak_from_this());
    // Channels refer back to this object: they go before the members they read.
    m_flushHandler.reset();
    m_videoHandler.reset();
    // Released before the node-sync handler, since its factory was given a reference to that one.
    m_documentHandler.reset();
    m_nodeSyncHandler.reset();
}

int ServerToClientConnection::totalConnectionCount()
{
    return s_liveConnections.load();
}

// Runs once from create(), after construction. If the server is already gone, the connection does
// not join the account events.
void ServerToClientConnection::init()
{
    Ferrow::Trace::info("%s: protocol version: %d", m_actingUser.ipAddress.constData(),
                        static_cast<int>(m_protocolVersion));
    const std::shared_ptr<SyncServerHost> server = m_server.lock();
    if (!server)
        return;
    if (const std::shared_ptr<ConnectionAccountEvents>& events = m_services->accountEvents)
        events->join(shared_from_this(), m_actingUser.user.id);
}

// The event may concern another user, so the id decides whether this connection ends.
void ServerToClientConnection::userDeleted(int userId)
{
    if (m_actingUser.user.id == userId)
        stopAfterError(QStringLiteral("User was deleted"));
}

// Translates the permission node into a server node for the listeners of nodeAccessChanged. If the
// services have no translation or it yields null, nothing is raised.
void ServerToClientConnection::permissionsChanged(const std::shared_ptr<PermissionNode>& node)
{
    const auto& serverNodeOf = m_services->serverNodeOf;
    if (const std::shared_ptr<ServerNode> serverNode = serverNodeOf ? serverNodeOf(node) : nullptr)
        nodeAccessChanged.raise(serverNode);
}

// Only the user record is replaced; the peer address and the known canvas ids in m_actingUser
// stay. The record is stored before any stop, so code running during the shutdown sees the new
// one. When a forced reset and a block arrive together, the client is told of the reset.
void ServerToClientConnection::userChanged(const User& user, bool forcedReset)
{
    if (user.id != m_actingUser.user.id)
        return;
    m_actingUser.user = user;
    if (forcedReset)
        stopAfterError(QStringLiteral("Password was reset forcefully"));
    else if (user.blocked)
        stopAfterError(QStringLiteral("User was blocked"));
}

// The pointer is owned by the services and is null when they have no permission manager.
PermissionManager* ServerToClientConnection::permissionManager() const
{
    return m_services->permissionManager.get();
}

// Keeps the connection's own writer, the node-sync writer and the document handler on one version.
// The null checks matter because the constructor calls this before the document handler exists.
void ServerToClientConnection::setProtocolVersion(ProtocolVersion version)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_protocolVersion = version;
    m_writer.setProtocolVersion(version);
    if (m_nodeSyncHandler)
        m_nodeSyncHandler->writer().setProtocolVersion(version);
    if (m_documentHandler && m_services->setDocumentHandlerProtocolVersion)
        m_services->setDocumentHandlerProtocolVersion(*m_documentHandler, version);
}

// A connection without a handshake counts as not internal.
bool ServerToClientConnection::isInternal() const
{
    return m_handShake && m_handShake->isInternal();
}

void ServerToClientConnection::removeFromServer()
{
    if (const std::shared_ptr<SyncServerHost> server = m_server.lock())
        server->removeConnection(shared_from_this());
}

// Called by the transport's listener and directly by adoptTransport(). A lost link starts the
// grace timer, a closed one removes the connection at once, and other states need no action.
void ServerToClientConnection::transportStateChanged()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_transport || m_server.expired())
        return;
    const int state = m_transport->state();
    if (state == Tolvik::TransportManager::STATE_LOST) {
        m_lostAt = Ferrow::TimeStamp::currentTime();
        // This copy identifies the loss the timer belongs to. With a grace of 30 seconds, take a
        // link lost at second 100, resumed at 110 and lost again at 120. The first timer fires at
        // 130, finds a different m_lostAt and does nothing; the second fires at 150 and removes
        // the connection.
        const Ferrow::TimeStamp lostAt = m_lostAt;
        std::weak_ptr<ServerToClientConnection> weakSelf = weak_from_this();
        // The grace is in seconds and the timer takes milliseconds, so 30.0 becomes 30000. The
        // value is read at the moment of loss: a later setReconnectGrace() affects canReconnect()
        // but not a timer already running. The weak pointer keeps the timer from prolonging the
        // connection's life.
        QTimer::singleShot(static_cast<int>(m_reconnectGrace * 1000.0), [weakSelf, lostAt] {
            const auto self = weakSelf.lock();
            if (!self || !self->m_transport || self->m_lostAt.raw() != lostAt.raw() ||
                self->m_transport->state() == Tolvik::TransportManager::STATE_CONNECTED)
                return;
            self->removeFromServer();
        });
    } else if (state == Tolvik::TransportManager::STATE_CLOSED) {
        removeFromServer();
    }
}

bool ServerToClientConnection::canReconnect() const
{
    // A zero time stamp means the link is not lost at present: it is the value adoptTransport()
    // restores after a successful resume.
    if (m_lostAt.raw() <= 0)
        return true;
    // Raw time stamp units are converted to seconds before the comparison. The limit is inclusive:
    // with a grace of 30, exactly 30.0 seconds still passes and 30.1 does not.
    const int64_t elapsed = Ferrow::TimeStamp::currentTime().raw() - m_lostAt.raw();
    return static_cast<double>(elapsed) / static_cast<double>(Ferrow::TimeStamp::kUnitsPerSecond) <= m_reconnectGrace;
}

// The existing transport object stays and takes over the new link, so the receivers, the state
// listener and the asset reader remain attached to it. False means that finish() has already
// dropped the transport or that the adoption failed. After a failure m_lostAt is unchanged, so the
// running grace timer still applies.
bool ServerToClientConnection::adoptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport,
                                              const QByteArray& firstBundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_transport) {
        Ferrow::Trace::error("ServerToClientConnection::adoptTransport # %u m_transport is null", m_connectionId);
        return false;
    }
    // Before the queued data goes out on the new link: the download chunks queued behind the gap are dropped.
    if (m_assetReader)
        m_assetReader->linkResumed();
    // The uploads the lost link carried end with what arrived, to be resumed from the store's count.
    if (const auto assets = std::dynamic_pointer_cast<AssetSyncHandler>(m_assetSyncHandler))
        assets->endTransfers();
    if (!m_transport->adopt(transport, firstBundle)) {
        Ferrow::Trace::error("ServerToClientConnection::adoptTransport # %u failed", m_connectionId);
        return false;
    }
    // Must be reset before the state is looked at again. If the new link is already lost,
    // transportStateChanged() records a fresh time, which a later reset would erase.
    m_lostAt = Ferrow::TimeStamp();
    transportStateChanged();
    return true;
}

// Ends the connection in two stages: the client is told and input is cut off now, and the server
// removes the connection a second later. m_finishing is set first so that no video, flush or asset
// handler is created from here on, and reconnectToken() returns an empty value from then on.
void ServerToClientConnection::stopAfterError(const QString& reason)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::error("ServerToClientConnection::stopAfterError # %u # %s", m_connectionId,
                         reason.toUtf8().constData());
    m_finishing = true;
    m_reconnectToken.clear();
    if (m_transport) {
        // What this pass already queued for the client goes out before the notice.
        if (m_nodeSyncHandler)
            m_nodeSyncHandler->flushPending();
        // At version 0, the default without a handshake, no notice is written.
        if (m_writer.protocolVersion() != 0) {
            // The bundle is shared by the messages this object writes itself. Without clearing it,
            // the bytes of the previous message would be sent again.
            m_bundle.clear();
            MessageConnectionShutdown message;
            message.reason = reason;
            message.write(m_writer);
            m_transport->send(0, m_bundle.bytes());
        }
        // Stops further input while leaving the transport open, so the notice just queued can
        // still go out before the delayed removal.
        m_transport->setAllReceivers(nullptr);
    }
    if (m_server.expired())
        return;
    // Weak references let the connection or the server disappear during that second; the timer
    // then does nothing.
    std::weak_ptr<ServerToClientConnection> weakSelf = weak_from_this();
    std::weak_ptr<SyncServerHost> weakServer = m_server;
    QTimer::singleShot(1000, [weakSelf, weakServer] {
        const auto self = weakSelf.lock();
        const auto server = weakServer.lock();
        if (self && server)
            server->removeConnection(self);
    });
}

// Orderly teardown, with the transport closed near the end so that the earlier steps still have
// it. The video, document and node-sync handlers are kept until the destructor.
void ServerToClientConnection::finish()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_finishing = true;
    if (m_clientStateDocument && !m_server.expired())
        m_clientStateDocument->changeDocumentState(Archived, NoStateChangeFlags);
    // The account events end with the connection (the managers still run here, also at the server's stop):
    // the last connection to leave takes the server's listeners off the managers.
    if (const std::shared_ptr<ConnectionAccountEvents>& events = m_services->accountEvents)
        events->leave(weak_from_this());
    // So does the document handler's entry in the document registry.
    const std::shared_ptr<DocumentChannelServer> channelServer = m_documentChannel->server();
    // The registry is reached through the document channel's server, and either step may be null;
    // then there is no entry to remove.
    if (const std::shared_ptr<ServerDocuments> registry = channelServer ? channelServer->documents() : nullptr;
        registry && m_documentHandler)
        registry->removeHandler(m_documentHandler.get());
    if (m_nodeSyncHandler)
        m_nodeSyncHandler->finish();
    if (m_transport) {
        // Moving the pointer out makes m_transport null before close() runs, while the local copy
        // keeps the transport alive through the call. The listener is removed first as well, so
        // the closing does not come back through transportStateChanged() and ask for another
        // removal.
        const std::shared_ptr<Tolvik::TransportManager> transport = std::move(m_transport);
        transport->eventRemoveListener(m_stateListenerId);
        for (const int stream : {STREAM_VIDEO, STREAM_ASSET_DATA, STREAM_FLUSH}) {
            // A stream's own handler may have taken over as receiver in the meantime; only
            // registrations still pointing at this connection are cleared.
            if (transport->receiver(stream) == this)
                transport->setReceiver(stream, nullptr);
        }
        transport->close();
    }
    m_assetReader.reset();
    m_assetSyncHandler.reset();
    m_flushHandler.reset();
}

// Routes by stream number, and whatever is neither video nor flush goes to the asset handler. A
// stream whose handler does not exist yet gets it here. Once the connection is finishing none is
// created, and a bundle without a handler is dropped.
void ServerToClientConnection::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (stream == STREAM_VIDEO) {
        if (const std::shared_ptr<ServerVideoStreamHandler>& video = videoHandler())
            video->receiveData(stream, bundle);
        return;
    }
    if (stream == STREAM_FLUSH) {
        if (ServerFlushHandler* flush = flushHandler())
            flush->receiveData(stream, bundle);
        return;
    }
    if (!m_assetSyncHandler && m_services->makeAssetSyncHandler && !m_finishing)
        m_assetSyncHandler = m_services->makeAssetSyncHandler(*this);
    if (m_assetSyncHandler)
        m_assetSyncHandler->receiveData(stream, bundle);
}

// Sends the server's shared configuration only over a connected link; on a lost or finishing
// connection the call does nothing.
void ServerToClientConnection::resendServerConfig()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<SyncServerHost> server = m_server.lock();
    if (!server || !m_transport || m_transport->state() != Tolvik::TransportManager::STATE_CONNECTED || m_finishing)
        return;
    m_bundle.clear();
    MessageHandShakeConfig message;
    message.config = server->sharedConfig();
    message.write(m_writer);
    m_transport->send(0, m_bundle.bytes());
}

// The id is read from the node's "canvas-id" attribute, and a missing attribute, one that is not
// simple or one without a string value ends the call quietly. It is stored as UTF-8 bytes in the
// same set addKnownCanvasId() uses, so an id recorded by either method counts as known for both.
void ServerToClientConnection::addKnownCanvasDocument(const std::shared_ptr<ServerNode>& canvasNode)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!canvasNode)
        return;
    const std::shared_ptr<ServerAttribute> attribute = canvasNode->childAttribute("canvas-id");
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    if (!simple)
        return;
    const std::optional<QString> canvasId = simple->value<QString>();
    if (!canvasId)
        return;
    const QByteArray id = canvasId->toUtf8();
    if (!m_actingUser.linkCanvasIds.insert(id))
        return;
    nodeAccessChanged.raise(canvasNode);
}

// An empty id is ignored. The id is recorded before the node is looked up, so it stays known even
// when no node is found and no event is raised.
void ServerToClientConnection::addKnownCanvasId(const QByteArray& canvasId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (canvasId.isEmpty() || !m_actingUser.linkCanvasIds.insert(canvasId))
        return;
    if (const std::shared_ptr<ServerNode> node = m_services->findCanvasNode ? m_services->findCanvasNode(canvasId) : nullptr)
        nodeAccessChanged.raise(node);
}

// The channel is made in the constructor and never replaced, so the reference holds for the
// connection's lifetime.
DocumentChannelConnection& ServerToClientConnection::documentChannel()
{
    return *m_documentChannel;
}

std::shared_ptr<DocumentChannelNodeSync> ServerToClientConnection::documentChannelNodeSync() const
{
    return m_nodeSyncChannel;
}

// Null once the server is gone, so callers must check the result.
std::shared_ptr<DocumentStorage> ServerToClientConnection::db() const
{
    const std::shared_ptr<SyncServerHost> server = m_server.lock();
    return server ? server->storage() : nullptr;
}

// Permissions only accumulate: a hash added once stays allowed for the connection's lifetime, and
// adding it again changes nothing.
void ServerToClientConnection::allowUpload(const QByteArray& publicHash)
{
    FERROW_ASSERT_MAIN_THREAD();
    Locking::ScopedLock lock(m_uploadsMutex);
    m_allowedUploads.insert(publicHash);
}

bool ServerToClientConnection::mayUpload(const QByteArray& publicHash) const
{
    // Unlike allowUpload(), this method does not assert the main thread; the mutex protects the
    // set during the lookup.
    Locking::ScopedLock lock(m_uploadsMutex);
    return m_allowedUploads.count(publicHash) != 0;
}

// After finish() both the reader and the transport are gone, so the result is null and no new
// reader is made.
std::shared_ptr<AssetReader> ServerToClientConnection::assetReader()
{
    if (!m_assetReader && m_transport)
        m_assetReader = AssetReader::create(m_transport);
    return m_assetReader;
}

// The handler gets only a weak reference to its host. The connection owns the handler, so a strong
// one would form a cycle and neither would be freed. A handler made before the connection began
// finishing is still returned afterwards.
const std::shared_ptr<ServerVideoStreamHandler>& ServerToClientConnection::videoHandler()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_videoHandler && !m_finishing) {
        m_videoHandler = std::make_shared<ServerVideoStreamHandler>(
            m_transport, m_protocolVersion, m_connectionId,
            std::weak_ptr<VideoStreamHandlerHost<ServerDocumentConnectionVideoStreams>>(shared_from_this()));
    }
    return m_videoHandler;
}

std::shared_ptr<VideoStreamHandler> ServerToClientConnection::videoChannel()
{
    return videoHandler();
}

// Creation needs a transport and a connection that is not finishing. The returned pointer is owned
// here and becomes invalid when finish() or the destructor resets the handler.
ServerFlushHandler* ServerToClientConnection::flushHandler()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_flushHandler && m_transport && !m_finishing)
        m_flushHandler = std::make_unique<ServerFlushHandler>(*this, m_transport);
    return m_flushHandler.get();
}

// The class name is filled in first, so a failed lookup carries it too. documentFound stays unset
// when there is no node-sync handler or it knows no document by that wire id, which lets a caller
// tell an unknown document from a known one's streams.
ServerToClientConnection::Lookup ServerToClientConnection::findDocumentVideoStreams(uint32_t documentWireId)
{
    Lookup lookup;
    lookup.documentClass = "ServerDocumentConnection";
    if (!m_nodeSyncHandler)
        return lookup;
    const std::shared_ptr<ServerDocumentConnection> connection = m_nodeSyncHandler->findDocumentSyncHandler(documentWireId);
    if (!connection)
        return lookup;
    lookup.documentFound = true;
    lookup.streams = connection->videoStreams();
    return lookup;
}

} // namespace Korrin

#pragma once

#include "accounts/ActingUser.h"
#include "core/MemTracker.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"
#include "sync/LoggedInConnection.h"
#include "accounts/LoginService.h"
#include "documents/DocumentMap.h"
#include "video/VideoStreamHandlerHost.h"

#include "brisko/BundleCore.h"
#include "ferrow/TimeStamp.h"
#include "locking/Mutex.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetReader;
class ConnectionDocumentChannel;
class ConnectionNodeSyncChannel;
class DocumentChannelConnection;
class DocumentChannelNodeSync;
class DocumentStorage;
class SyncServerHost;
class PermissionManager;
class PermissionNode;
class ServerDocument;
class ServerDocumentConnectionVideoStreams;
class ServerDocumentHandler;
class ServerFlushHandler;
class ConnectionHandShake;
class ServerNode;
class ServerNodeSyncHandler;
class ServerVideoStreamHandler;
class UserManager;
class VideoStreamHandler;
struct SyncServices;

// The server's object for one logged-in client: owns the client's transport and the channel handlers
// of its streams (2 node sync, 6 video, 8 documents, 9 asset data, 10 flush), the user it acts for,
// its subscribed documents and its client-state document. It ends itself on a channel's protocol
// error or an account change, is removed when the transport closes or stays lost for the reconnect
// grace period, and within that period resumes on a reconnecting client's new transport.
// Always held by shared pointer; Qt main thread only.
class ServerToClientConnection : public LoggedInConnection,
                                 public VideoStreamHandlerHost<ServerDocumentConnectionVideoStreams>,
                                 public Tolvik::TransportReceiver,
                                 public std::enable_shared_from_this<ServerToClientConnection>
{
public:
    static std::shared_ptr<ServerToClientConnection> create(const std::shared_ptr<SyncServerHost>& server,
                                                            const std::shared_ptr<Tolvik::TransportManager>& transport,
                                                            const std::shared_ptr<ConnectionHandShake>& handShake,
                                                            uint32_t connectionId, const User& user,
                                                            std::shared_ptr<const SyncServices> services = {});
    // The server's factory of logged-in connections (ServerComponents::makeConnection) over these services.
    static std::function<std::shared_ptr<LoggedInConnection>(
        const std::shared_ptr<SyncServerHost>&, const std::shared_ptr<Tolvik::TransportManager>&,
        const std::shared_ptr<ConnectionHandShake>&, uint32_t, const LoginUser&)>
    connectionFactory(std::shared_ptr<const SyncServices> services);
    // The account record of a handshake's login.
    static User userFromLogin(const LoginUser& login);

    ServerToClientConnection(const std::shared_ptr<SyncServerHost>& server,
                             const std::shared_ptr<Tolvik::TransportManager>& transport,
                             const std::shared_ptr<ConnectionHandShake>& handShake, uint32_t connectionId,
                             const User& user, std::shared_ptr<const SyncServices> services);
    ~ServerToClientConnection() override;

    static int totalConnectionCount();

    // LoggedInConnection
    QByteArray reconnectToken() const override { return m_reconnectToken; }
    QByteArray peerText() const override { return m_actingUser.ipAddress; }
    uint32_t connectionId() const override { return m_connectionId; }
    bool isFinished() const override { return m_finishing; }
    std::shared_ptr<Tolvik::TransportManager> transport() const override { return m_transport; }
    // Whether a transport is attached, asked once per message queued, without taking a reference to it.
    bool hasTransport() const { return m_transport != nullptr; }
    void finish() override;
    bool canReconnect() const override;
    bool adoptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport,
                        const QByteArray& firstBundle) override;
    void resendServerConfig() override;
    void stopAfterError(const QString& reason) override;
    void setProtocolVersion(ProtocolVersion version) override;
    ProtocolVersion protocolVersion() const override { return m_protocolVersion; }

    // TransportReceiver of the video, asset and flush streams until the first bundle on each, which makes that
    // stream's handler (most links never send on them) and hands the bundle on; the handler receives the stream
    // from then on.
    void receiveData(int stream, const QByteArray& bundle) override;

    // VideoStreamHandlerHost: the video streams of the document connection of that wire id.
    Lookup findDocumentVideoStreams(uint32_t documentWireId) override;
    std::shared_ptr<VideoStreamHandler> videoChannel() override;

    void transportStateChanged();
    bool isInternal() const;
    // Records a subscribed canvas (its server-index node) as known; raises nodeAccessChanged the first time.
    void addKnownCanvasDocument(const std::shared_ptr<ServerNode>& canvasNode);
    // The same by canvas id; the event carries the canvas's index node when the services find it.
    void addKnownCanvasId(const QByteArray& canvasId);
    std::shared_ptr<DocumentStorage> db() const;
    // The link's reader of downloads, made with the first download.
    std::shared_ptr<AssetReader> assetReader();
    // The reader when a download has made one; null before.
    const std::shared_ptr<AssetReader>& existingAssetReader() const { return m_assetReader; }
    // The asset stream takes chunks only for hashes the server asked this client to upload.
    void allowUpload(const QByteArray& publicHash);
    bool mayUpload(const QByteArray& publicHash) const;

    std::shared_ptr<SyncServerHost> server() const { return m_server.lock(); }
    const std::shared_ptr<const SyncServices>& services() const { return m_services; }
    PermissionManager* permissionManager() const;
    const ActingUser& actingUser() const { return m_actingUser; }
    MessageStatistics& statistics() { return m_statistics; }
    DocumentMap& documents() { return m_documents; }
    const DocumentMap& documents() const { return m_documents; }
    const std::shared_ptr<ServerDocument>& clientStateDocument() const { return m_clientStateDocument; }
    void setClientStateDocument(const std::shared_ptr<ServerDocument>& document) { m_clientStateDocument = document; }
    const std::shared_ptr<ConnectionHandShake>& handShakeHandler() const { return m_handShake; }
    const std::shared_ptr<ServerNodeSyncHandler>& nodeSyncHandler() const { return m_nodeSyncHandler; }
    const std::shared_ptr<ServerDocumentHandler>& documentHandler() const { return m_documentHandler; }
    // This connection and its node-sync channel as the document channel sees them.
    DocumentChannelConnection& documentChannel();
    std::shared_ptr<DocumentChannelNodeSync> documentChannelNodeSync() const;
    // The video channel, made at its first use (a bundle from the client or a message to it); null once the
    // connection ends.
    const std::shared_ptr<ServerVideoStreamHandler>& videoHandler();
    // The video channel when made; null before.
    const std::shared_ptr<ServerVideoStreamHandler>& existingVideoHandler() const { return m_videoHandler; }
    // The flush channel, made at its first use; null once the connection ends.
    ServerFlushHandler* flushHandler();
    // The flush channel when made; null before.
    ServerFlushHandler* existingFlushHandler() const { return m_flushHandler.get(); }
    Ferrow::TimeStamp lostAt() const { return m_lostAt; }
    // Seconds a lost transport may stay lost; the server's reconnect grace period unless a test shortens it.
    double reconnectGrace() const { return m_reconnectGrace; }
    void setReconnectGrace(double seconds) { m_reconnectGrace = seconds; }

    // A server-index node whose access rules may have changed for this client.
    Ostrel::Event<std::shared_ptr<ServerNode>> nodeAccessChanged;

    // The account events of the server (ConnectionAccountEvents), on the main thread: an update of the user
    // this connection acts for, a deleted user and a changed right.
    void userChanged(const User& user, bool forcedReset);
    void userDeleted(int userId);
    void permissionsChanged(const std::shared_ptr<PermissionNode>& node);

private:
    void init();
    void removeFromServer();

    std::weak_ptr<SyncServerHost> m_server;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    uint32_t m_connectionId;
    QByteArray m_reconnectToken;
    bool m_finishing = false;
    ProtocolVersion m_protocolVersion = 0;
    Ferrow::TimeStamp m_lostAt;
    double m_reconnectGrace = 30.0;
    Brisko::BundleCore m_bundle;
    MessageStatistics m_statistics;
    MessageWriter m_writer;
    DocumentMap m_documents;
    std::shared_ptr<ServerDocument> m_clientStateDocument;
    std::shared_ptr<Tolvik::TransportReceiver> m_assetSyncHandler;
    std::shared_ptr<AssetReader> m_assetReader;
    mutable Locking::Mutex m_uploadsMutex;
    std::unordered_set<QByteArray> m_allowedUploads LOCKING_GUARDED_BY(m_uploadsMutex);
    std::shared_ptr<ConnectionHandShake> m_handShake;
    std::unique_ptr<ConnectionDocumentChannel> m_documentChannel;
    std::shared_ptr<ConnectionNodeSyncChannel> m_nodeSyncChannel;
    std::shared_ptr<ServerNodeSyncHandler> m_nodeSyncHandler;
    std::shared_ptr<ServerDocumentHandler> m_documentHandler;
    std::shared_ptr<ServerVideoStreamHandler> m_videoHandler;
    std::unique_ptr<ServerFlushHandler> m_flushHandler;
    std::shared_ptr<const SyncServices> m_services;
    int64_t m_stateListenerId = 0;
    MemTracker m_memTracker{"ServerToClientConnection"};
    ActingUser m_actingUser;
};

} // namespace Korrin

/*
 * Declares the state and operations behind one client connection, from opening a transport through
 * the handshake to message traffic, errors and reconnection. Settings such as the reconnect delay,
 * login token, certificates and TLS handler are plain stored values; ConnectionManager fills in
 * the token, certificates and handler before it opens a connection. Outgoing messages wait in one
 * queue per stream, while the handlers for flushes, assets, nodes, documents and video are members
 * of this object. The public host and the manager are held without ownership, so either can go
 * away first and code that uses them has to check.
 */
#pragma once

#include "client/ErrorFlag.h"
#include "core/ConnectionState.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/VersionString.h"
#include "futures/Future.h"
#include "futures/ManualExecutor.h"
#include "ostrel/AttributeFlagsT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetReader;
class AssetSyncHandler;
class ClientAssetTransfers;
class ClientDocumentHandler;
class ClientFlushHandler;
class ClientNodeSyncHandler;
class ClientObjectMap;
class ClientHandShakeHandler;
class ClientToServerConnection;
class ClientVideoChannelHost;
class ClientVideoStreamHandler;
class ConnectionManagerInternal;
class Documents;
class MessageAssetDownloadResponse;
class MessageObject;
class ReconnectionHelper;

// The working half of one client connection: transport, handshake, state with its error text and flags,
// the outgoing queues per stream and the stream handlers. Owned by its public ClientToServerConnection;
// lives on the Qt main thread, and its timers and listeners hold it only weakly.
class ClientToServerConnectionInternal : public QObject,
                                         public Ostrel::Node,
                                         public std::enable_shared_from_this<ClientToServerConnectionInternal>
{
    Q_OBJECT
public:
    using TlsErrorHandler = std::function<void(QList<QSslError> errors, std::function<void(bool)> decide)>;
    using ServerConfig = QMap<QByteArray, QByteArray>;

    static constexpr unsigned int kReconnectDelayMs = 6000;
    // The default limit is 30 s, so with the default 6 s reconnect delay at most five full waits
    // fit into it (30000 / 6000 = 5).
    static constexpr unsigned int kDefaultCompleteFailureMs = 30000;
    static constexpr ProtocolVersion kInternalProtocolVersion = kProtocol_3_2_0;

    // The manager arrives as a shared_ptr but is kept in a weak_ptr, and the host is a bare
    // pointer, so constructing a connection extends the life of neither.
    ClientToServerConnectionInternal(ClientToServerConnection* host, std::shared_ptr<ConnectionManagerInternal> manager);
    // Defined out of line because several unique_ptr members point to types that are only forward
    // declared here; deleting them needs the complete types.
    ~ClientToServerConnectionInternal() override;

    // A second step after construction: shared_from_this works only once a shared_ptr owns the
    // object, which is not yet so inside the constructor.
    void init();
    void setInternal(bool internal);
    bool isInternal() const { return m_internal; }
    void setAutoReconnect(bool on);
    // The presence of a ReconnectionHelper is itself the switch; there is no separate flag that
    // could disagree with it.
    bool isFullReconnectionEnabled() const { return m_reconnector != nullptr; }
    // Null while full reconnection is off, so test the pointer before use.
    const std::shared_ptr<ReconnectionHelper>& reconnectionHelper() const { return m_reconnector; }
    void setCompleteFailureAfterMilliseconds(unsigned int ms);
    // The wait before a new attempt after a failed or lost link (kReconnectDelayMs unless changed).
    void setReconnectDelayMilliseconds(unsigned int ms) { m_reconnectDelayMs = ms; }
    unsigned int reconnectDelayMilliseconds() const { return m_reconnectDelayMs; }
    // Cuts the link to the public object; from here on host() returns null until setHost names
    // another, where the bare pointer would otherwise dangle once that object is destroyed.
    void resetHost() { m_host = nullptr; }
    ClientToServerConnection* host() const { return m_host; }
    void setHost(ClientToServerConnection* host) { m_host = host; }

    // Opens a transport for a "tcp", "ssl" or "delayedtcp" URL; false (with the error reported a moment
    // later) for a URL without a supported scheme.
    bool connect(const QUrl& url);
    // Attaches a transport (the first one stays the connection's transport) and starts a handshake over it.
    bool connect(std::shared_ptr<Tolvik::TransportManager> transport);

    // Called by the handshake handler when an attempt ends; the handler has stored its state.
    void handShakeFinished(ClientHandShakeHandler* handler, ErrorFlags flag, const QString& text);
    bool selectProtocol(const QByteArray& protocol);
    void setSharedServerConfig(const ServerConfig& config);
    const ServerConfig& sharedServerConfig() const { return m_sharedServerConfig; }

    void close();
    void stopAfterError(const QString& text);

    void processIncomingMessages(Ferrow::TimeStamp deadline);
    void sendOutgoingMessages();
    void addMessageToOutgoingQueue(MessageStream stream, std::shared_ptr<MessageObject> message);
    int writeMessage(MessageStream stream, const std::shared_ptr<MessageObject>& message);
    void activateDocument(unsigned int wireId);
    Ferrow::TimeStamp currentServerTime() const;

    Futures::Future<Futures::Unit> sendFlush();
    // Forwarded to the document handler; "Connection is not ready" before the first connected state.
    Futures::Future<QByteArray> importDocument(const QString& filePath, const QByteArray& folderId,
                                               const QString& name, bool flag);
    Futures::Future<Futures::Unit> downloadAsset(const QByteArray& hash, uint64_t offset, float priority);
    void processAssetDownloadResponse(const MessageAssetDownloadResponse& response);
    std::shared_ptr<AssetReader> assetReader();
    // Dereferences m_assetTransfers unchecked, so it may be called only while that object exists;
    // objectMap() has the same precondition.
    ClientAssetTransfers& assetTransfers() { return *m_assetTransfers; }
    const ClientAssetTransfers& assetTransfers() const { return *m_assetTransfers; }
    Futures::Future<std::shared_ptr<Documents>> requestListOfAllDocumentsFromServer();
    void stealDocuments(ClientToServerConnectionInternal& other);

    static int totalConnectionCount();

    ConnectionState state() const { return m_state; }
    QString latestErrorString() const { return m_latestErrorString.value(); }
    ErrorFlags latestErrorFlags() const { return m_latestErrorFlags.flags(); }
    // Sets the latest error text and flags on the connection's own layer, raising the host's events.
    void setLatestError(ErrorFlags flags, const QString& text);

    const QUrl& url() const { return m_serverUrl; }
    const QString& connectionPassword() const { return m_connectionPassword; }
    void setConnectionPassword(const QString& password) { m_connectionPassword = password; }
    const QString& loginToken() const { return m_loginToken; }
    void setLoginToken(const QString& token) { m_loginToken = token; }
    const QByteArray& reconnectToken() const { return m_reconnectToken; }
    unsigned int connectionId() const { return m_connectionId; }
    void setConnectionId(unsigned int id) { m_connectionId = id; }
    unsigned int protocolVersion() const { return m_protocolVersion; }
    const Ferrow::VersionString& serverVersion() const { return m_serverVersion; }
    const QString& serverId() const { return m_serverId; }
    const QString& serverEndonym() const { return m_serverEndonym; }
    unsigned int userId() const { return m_userId; }
    const QString& username() const { return m_username; }
    const QString& tokenHash() const { return m_tokenHash; }
    unsigned int activeDocument() const { return m_activeDocument; }

    const std::shared_ptr<Tolvik::TransportManager>& transport() const { return m_transport; }
    const std::shared_ptr<Documents>& documents() const { return m_documents; }
    const std::shared_ptr<ClientHandShakeHandler>& handShakeHandler() const { return m_handShakeHandler; }
    const std::shared_ptr<ClientDocumentHandler>& documentHandler() const { return m_documentHandler; }
    // A borrowed pointer: the connection keeps ownership, and the result is null while no handler
    // has been made.
    ClientNodeSyncHandler* nodeSyncHandler() const { return m_nodeSyncHandler.get(); }
    // Stream 6, made at the first successful handshake; empty before.
    const std::shared_ptr<ClientVideoStreamHandler>& videoStreamHandler() const { return m_videoHandler; }
    ClientObjectMap& objectMap() { return *m_objectMap; }
    // Callers have to lock it and handle null, since the manager may be destroyed while
    // connections still exist.
    std::weak_ptr<ConnectionManagerInternal> manager() const { return m_manager; }
    MessageStatistics& statistics() { return m_statistics; }
    Futures::ManualExecutor& idleExecutor() { return m_idleExecutor; }

    void setTlsErrorHandler(TlsErrorHandler handler) { m_tlsErrorHandler = std::move(handler); }
    const TlsErrorHandler& tlsErrorHandler() const { return m_tlsErrorHandler; }
    void setCaCertificates(const QList<QSslCertificate>& certificates) { m_caCertificates = certificates; }
    const QList<QSslCertificate>& caCertificates() const { return m_caCertificates; }

    // Messages waiting for the next send pass on a stream, oldest first.
    const std::vector<std::shared_ptr<MessageObject>>& outgoingQueue(MessageStream stream) const
    {
        // The stream's numeric value is the index, and operator[] does not check it; the video
        // stream, number 6, reads m_outgoing[6]. The result refers to the live queue, so do not
        // iterate over it across calls that add or send messages.
        return m_outgoing[static_cast<size_t>(stream)];
    }

public slots:
    void reconnect();
    void checkForPermanentFailure();

private:
    void setState(ConnectionState newState);
    void transportManagerStateChanged();
    void orderReconnectAfterTimeout();
    void emitErrorLater(const QString& text);
    void emitStateChangeLater();
    void sendStateEvents();
    int64_t millisecondsFailing() const;
    void startPermanentFailureTimer(unsigned int ms);
    static Ferrow::BinaryData stateData(ConnectionState state);

    ClientToServerConnection* m_host;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::shared_ptr<Documents> m_documents;
    ConnectionState m_state = Uninitialized;
    // Attributes rather than plain members, so reads go through value() and flags(), and a change
    // meant for the host goes through setLatestError, which also raises the events.
    Ostrel::AttributeT<QString> m_latestErrorString;
    Ostrel::AttributeT<ErrorFlags> m_latestErrorFlags;
    QUrl m_serverUrl;
    QString m_connectionPassword;
    QString m_loginToken;
    // This delay and the failure limit below are per connection and start from the class
    // constants; changing them on one connection leaves the others as they are.
    unsigned int m_reconnectDelayMs = kReconnectDelayMs;
    unsigned int m_completeFailureMs = kDefaultCompleteFailureMs;
    Ferrow::TimeStamp m_failingSince;
    unsigned int m_connectionId = 0;
    unsigned int m_activeDocument = 0;
    QByteArray m_reconnectToken;
    unsigned int m_protocolVersion = 0;
    bool m_reconnectScheduled = false;
    bool m_reconnecting = false;
    bool m_internal = false;
    // Set on the first successful handshake, when the stream handlers of a connected client exist.
    bool m_handlersReady = false;
    Ferrow::VersionString m_serverVersion;
    QString m_serverId;
    std::shared_ptr<ReconnectionHelper> m_reconnector;
    unsigned int m_userId = 0;
    QString m_username;
    QString m_tokenHash;
    QString m_serverEndonym;
    MessageStatistics m_statistics;
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer;
    TlsErrorHandler m_tlsErrorHandler;
    QList<QSslCertificate> m_caCertificates;
    std::shared_ptr<ClientHandShakeHandler> m_handShakeHandler;
    // The size must stay above the highest MessageStream value: the 11 queues cover 0 to 10. The
    // messages are shared, so a sender may keep its own reference to one that is still waiting.
    std::array<std::vector<std::shared_ptr<MessageObject>>, 11> m_outgoing;
    std::weak_ptr<ConnectionManagerInternal> m_manager;
    // Sole ownership: the handlers held by unique_ptr die with the connection, and where an
    // accessor exists it hands out only a reference or a bare pointer. The shared handlers below
    // can outlive the connection if another owner still holds one.
    std::unique_ptr<ClientFlushHandler> m_flushHandler;
    std::unique_ptr<ClientAssetTransfers> m_assetTransfers;
    std::unique_ptr<ClientObjectMap> m_objectMap;
    std::unique_ptr<ClientNodeSyncHandler> m_nodeSyncHandler;
    std::shared_ptr<ClientDocumentHandler> m_documentHandler;
    // ClientVideoChannelHost keeps just a weak_ptr back to this connection, so owning it here
    // makes no reference cycle.
    std::shared_ptr<ClientVideoChannelHost> m_videoHost;
    std::shared_ptr<ClientVideoStreamHandler> m_videoHandler;
    std::shared_ptr<AssetSyncHandler> m_assetSyncHandler; // stream 9, made anew at each connect
    ServerConfig m_sharedServerConfig;
    // Members are destroyed in reverse order of declaration, so this executor and the handlers
    // above are released before m_documents and m_transport; keep that in mind when moving a
    // member.
    Futures::ManualExecutor m_idleExecutor;

    // One counter for the whole process, atomic so that it can be changed and read without a lock.
    static std::atomic<int> s_totalConnections;
};

} // namespace Korrin

#pragma once

#include "core/MainThreadExecutorDriver.h"
#include "server/KorrinServerDocumentChannel.h"
#include "server/KorrinServerDocumentHost.h"
#include "server/KorrinServerInProcessAssets.h"
#include "server/KorrinServerIndexHost.h"
#include "server/KorrinServerPsqlHost.h"
#include "server/KorrinServerSyncHost.h"
#include "server/DescriptorListener.h"
#include "accounts/LoginService.h"
#include "server/ServerComponents.h"
#include "config/Settings.h"
#include "video/WebRTCSignalingRelay.h"

#include "brisko/TypeRegistry.h"
#include "ferrow/TimeStamp.h"
#include "ferrow/VersionString.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace Ferrow {
class BGThread;
class BGThreadExecutor;
}

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class AssetMigration;
class AssetStorage;
class AuditLog;
class AuthHandler;
class EmailSender;
class PermissionManager;
class ServerAccounts;
class ServerMipmapHandler;
class UserManager;
class DBMigrationList;
class DocumentStorage;
class LoggedInConnection;
class MainThreadExecutor;
class ServerDocuments;
class ServerHandShakeHandler;
class ServerIndex;
class SqlConnection;
struct SyncServices;

// The synchronisation server: its TCP listener and in-process transports, the handshakes under way,
// the logged-in client connections, the configuration, the executors, and the storage and services
// that a start builds. One per running server, created with create() (it hands out shared
// references to itself) and used on the Qt main thread only.
class KorrinServer : public QObject, public std::enable_shared_from_this<KorrinServer>
{
    Q_OBJECT
public:
    using MigrationLists = QList<std::shared_ptr<DBMigrationList>>;
    using HandShakeFactory = std::function<std::shared_ptr<ServerHandShakeHandler>(
        const std::shared_ptr<KorrinServer>&, const std::shared_ptr<Tolvik::TransportManager>&, uint32_t, bool)>;

    // A handshake under way or waiting to be erased; keepUntil 0 means "at the next erase".
    struct HandShakeItem {
        std::shared_ptr<ServerHandShakeHandler> handler;
        std::shared_ptr<Tolvik::TransportManager> transport;
        Ferrow::TimeStamp keepUntil;
    };

    struct UpdateResult {
        bool success = true;
        QString error;
        // Some of the saved keys take effect only at the server's next start.
        bool restartRequired = false;
    };

    // The asset store and the SQL connection may be null.
    static std::shared_ptr<KorrinServer> create(const Settings& settings, const MigrationLists& migrationLists,
                                                const std::shared_ptr<AssetStorage>& assetStorage,
                                                const std::shared_ptr<SqlConnection>& sqlConnection);
    ~KorrinServer() override;

    // The parts a start builds from other areas; set before start().
    // An empty index access is filled over the server's own index.
    void setComponents(ServerComponents components);
    const ServerComponents& components() const { return m_components; }

    // Listens, then builds storage and services by the settings; false after a logged failure.
    bool start();
    // An in-process server on one transport with JSON documents under path; needs the asset store
    // and the SQL connection given to create().
    bool startInternal(const std::shared_ptr<Tolvik::TransportManager>& transport, const QString& path,
                       bool enforceCanvasPassword);
    // Finishes every client connection and stops storage; the listener stays open. False when the
    // store could not write everything it was given (each failure is logged).
    bool stop();
    // Deletes the server content that the settings point at; throws when the database is unreachable.
    static void clearDb(const Settings& settings);

    static QString defaultRootPath();
    static QString defaultAssetPath();
    static int totalServerCount();

    Ferrow::VersionString serverVersion() const { return m_serverVersion; }
    void overrideServerVersion(const Ferrow::VersionString& version) { m_serverVersion = version; }
    QString serverId() { return m_settings.serverId(); }
    QSslConfiguration sslConfiguration() const { return m_settings.sslConfiguration(); }
    int numberOfOpenServerSockets() const { return m_listener.isListening() ? 1 : 0; }

    // Connection intake and handshake bookkeeping.
    bool openTcpServer(const QUrl& url);
    void connectTransport(const std::shared_ptr<Tolvik::TransportManager>& transport);
    void handShakeSucceeded(const std::shared_ptr<ServerHandShakeHandler>& handler, LoginUser user);
    void handShakeFailed(const std::shared_ptr<ServerHandShakeHandler>& handler, bool immediate);
    void removeHandShakeHandler(const std::shared_ptr<ServerHandShakeHandler>& handler);
    void removeHandshakeFinal(const std::shared_ptr<ServerHandShakeHandler>& handler);
    void removeConnection(const std::shared_ptr<LoggedInConnection>& connection);
    std::shared_ptr<LoggedInConnection> findConnectionByToken(const QByteArray& token) const;
    static uint32_t newConnectionId();

    // Run-time configuration changes.
    UpdateResult updateSettings(const Settings& next);
    void distributeServerSettingsToClients();
    void setPingParameters(double intervalSeconds, double timeoutSeconds);

    // Read access for the other areas of the library.
    QTcpServer& tcpServer() { return m_listener; }
    Brisko::TypeRegistry& typeRegistry() { return m_typeRegistry; }
    const Settings& settings() const { return m_settings; }
    // The client-visible settings, worked out once per configuration: the default external address
    // needs a host name look-up, which must not run for every handshake on the main thread.
    const QMap<QByteArray, QByteArray>& sharedConfig() const { return m_sharedConfig; }
    const std::shared_ptr<ServerDocuments>& documents() const { return m_documents; }
    const std::vector<std::shared_ptr<LoggedInConnection>>& connections() const { return m_connections; }
    const std::vector<HandShakeItem>& pendingHandShakes() const { return m_pendingHandShakes; }
    const std::vector<HandShakeItem>& finishedHandShakes() const { return m_finishedHandShakes; }
    size_t handlersBeingRemoved() const { return m_handlersBeingRemoved.size(); }
    float reconnectGrace() const { return m_reconnectGrace; }
    double pingInterval() const { return m_pingInterval; }
    double pingTimeout() const { return m_pingTimeout; }
    const std::shared_ptr<MainThreadExecutor>& mainThreadExecutor() const { return m_mainThreadExecutor; }
    // WebRTC signalling: while set, the video streams of a document get a relay to the media service
    // when they are made (ServerDocumentVideoAdapter::enableWebRTCRelay also reaches those that exist).
    void setWebRTCRelayConfig(std::optional<WebRTCSignalingRelay::Config> config) { m_webrtcRelayConfig = std::move(config); }
    const std::optional<WebRTCSignalingRelay::Config>& webRTCRelayConfig() const { return m_webrtcRelayConfig; }
    const std::shared_ptr<Ferrow::BGThreadExecutor>& backgroundExecutor() const { return m_backgroundExecutor; }
    const std::shared_ptr<Ferrow::BGThread>& backgroundPool() const { return m_backgroundPool; }
    std::thread::id mainThreadId() const { return m_mainThreadId; }
    const std::shared_ptr<SqlConnection>& sqlConnection() const { return m_sqlConnection; }
    const std::shared_ptr<DocumentStorage>& storage() const { return m_storage; }
    const std::shared_ptr<LoginService>& loginService() const { return m_loginService; }
    const std::shared_ptr<AssetStorage>& assetStorage() const { return m_assetStorage; }
    const MigrationLists& migrationLists() const { return m_migrationLists; }
    bool isInternal() const { return m_internal; }
    bool isIndexUpkeepOff() const { return m_indexUpkeepOff; }
    bool isStarted() const { return m_started.load(); }

    // The account services of the latest start; null without storage (or when its components have none).
    ServerAccounts* accounts() const { return m_accounts.get(); }
    UserManager* userManager() const;
    PermissionManager* permissionManager() const;
    AuditLog* auditLog() const;
    // Null for the in-process server and without storage.
    std::shared_ptr<AuthHandler> authHandler() const;
    // Null when the components give no e-mail sender.
    EmailSender* emailSender() const { return m_components.emailSender.get(); }
    // Made on first use; null without an asset store or a factory.
    std::shared_ptr<ServerMipmapHandler> mipmapHandler();
    // The server as its documents see it, alive as long as the server.
    std::shared_ptr<ServerDocumentHost> documentHost() { return {shared_from_this(), &m_documentHost}; }
    // The server as its PostgreSQL store sees it, alive as long as the server.
    std::shared_ptr<PsqlStoreHost> psqlStoreHost() { return {shared_from_this(), &m_psqlHost}; }

    // The server as the clients' document channels and the server index see it.
    std::shared_ptr<DocumentChannelServer> documentChannelServer() { return {shared_from_this(), &m_documentChannel}; }
    std::shared_ptr<ServerIndexHost> indexHost() { return {shared_from_this(), &m_indexHost}; }
    // The server as its client connections see it.
    std::shared_ptr<SyncServerHost> syncHost() { return {shared_from_this(), &m_syncHost}; }
    // The in-process server as the client's asset cache sees it.
    std::shared_ptr<InProcessServerAssets> inProcessAssets() { return {shared_from_this(), &m_inProcessAssets}; }
    // The server index of the latest start; null without one.
    ServerIndex* serverIndex() const { return m_serverIndex.get(); }
    // The first asset store migration of the migration lists; null once a start has released them.
    std::shared_ptr<AssetMigration> assetMigration() const;
    // What the client connections of the latest start take from the services; null before a start.
    const std::shared_ptr<const SyncServices>& syncServices() const { return m_syncServices; }

    // Replaces the authentication service that start() made (programs embedding a server, tests).
    void setLoginService(std::shared_ptr<LoginService> service) { m_loginService = std::move(service); }
    // Tests replace the handler construction.
    void setHandShakeFactory(HandShakeFactory factory) { m_handShakeFactory = std::move(factory); }

signals:
    void databaseConnectionFailure();
    void settingsUpdated();

public slots:
    // Takes a connection the listener accepted.
    void newTcpConnection(int descriptor);
    // Releases the finished handshakes whose time has come, a bounded number per pass of the event loop.
    void eraseFailedHandshakes();

private:
    KorrinServer(const Settings& settings, const MigrationLists& migrationLists,
                 const std::shared_ptr<AssetStorage>& assetStorage, const std::shared_ptr<SqlConnection>& sqlConnection);

    void subscribeToConnectionFailure(SqlConnection& connection);
    bool startPostgreSQL();
    bool startJson();
    bool startServices();
    bool startAccounts(ServerAccounts::Mode mode);
    void applyPasswordSettings();
    void acceptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport, uint32_t connectionId);
    // Moves the links whose login deadline has passed to the late ones, and waits for the next deadline.
    void handShakeDeadlinesPassed();
    void armHandShakeDeadline();
    // Closes the links past their login deadline, a bounded number per pass of the event loop.
    void closeLateHandShakes();
    // Erases the finished handshakes within ms at the latest.
    void scheduleErase(int ms);
    bool waitForListing();
    bool openServerIndex();
    // Serves events and the main-thread executor's work until done() holds, sleeping briefly between rounds.
    void serveMainThreadUntil(const std::function<bool()>& done);
    ServerIndexAccess ownIndexAccess();

    Brisko::TypeRegistry m_typeRegistry;
    DescriptorListener m_listener;
    std::shared_ptr<ServerDocuments> m_documents;
    std::vector<std::shared_ptr<LoggedInConnection>> m_connections;
    std::vector<HandShakeItem> m_pendingHandShakes;
    std::vector<HandShakeItem> m_finishedHandShakes;
    // Links waiting for their login, in the order of their deadlines: one timer serves them all, so that a
    // link costs no timer object of its own.
    struct HandShakeDeadline {
        std::weak_ptr<ServerHandShakeHandler> handler;
        std::chrono::steady_clock::time_point due;
        double seconds;
    };
    std::deque<HandShakeDeadline> m_handShakeDeadlines;
    QTimer m_handShakeDeadlineTimer;
    // Links whose login deadline passed, with the deadline, waiting for their close.
    std::deque<std::pair<std::weak_ptr<ServerHandShakeHandler>, double>> m_lateHandShakes;
    QTimer m_eraseTimer;
    std::vector<std::shared_ptr<ServerHandShakeHandler>> m_handlersBeingRemoved;
    Settings m_settings;
    QMap<QByteArray, QByteArray> m_sharedConfig;
    float m_reconnectGrace = 30.0f;
    double m_pingInterval = 10.0;
    double m_pingTimeout = 20.0;
    Ferrow::TimeStamp m_clockShiftOffset;
    std::shared_ptr<Ferrow::BGThread> m_backgroundPool;
    std::shared_ptr<MainThreadExecutor> m_mainThreadExecutor;
    std::optional<WebRTCSignalingRelay::Config> m_webrtcRelayConfig;
    std::thread::id m_mainThreadId;
    MainThreadExecutorDriver m_executorDriver;
    std::shared_ptr<SqlConnection> m_sqlConnection;
    MigrationLists m_migrationLists;
    std::shared_ptr<DocumentStorage> m_storage;
    ServerComponents::StorageKind m_storageKind = ServerComponents::StorageKind::Json;
    std::shared_ptr<LoginService> m_loginService;
    std::shared_ptr<AssetStorage> m_assetStorage;
    HandShakeFactory m_handShakeFactory;
    std::shared_ptr<Ferrow::BGThreadExecutor> m_backgroundExecutor;
    Ferrow::VersionString m_serverVersion{"26.4.0"};
    ServerComponents m_components;
    std::optional<Futures::Future<Futures::Unit>> m_listing;
    bool m_internal = false;
    bool m_indexUpkeepOff = false;
    // Read by the PostgreSQL store on its connection thread.
    std::atomic<bool> m_started{false};
    std::unique_ptr<ServerAccounts> m_accounts;
    std::unique_ptr<ServerIndex> m_serverIndex;
    std::shared_ptr<const SyncServices> m_syncServices;
    std::shared_ptr<ServerMipmapHandler> m_mipmapHandler;
    KorrinServerDocumentHost m_documentHost{*this};
    KorrinServerPsqlHost m_psqlHost{*this};
    KorrinServerDocumentChannel m_documentChannel{*this};
    KorrinServerIndexHost m_indexHost{*this};
    KorrinServerSyncHost m_syncHost{*this};
    KorrinServerInProcessAssets m_inProcessAssets{*this};
};

} // namespace Korrin

/*
 * Assembles a server from the parts its component factories make, starts it and takes it down
 * again. start opens the TCP port, loads document types, brings up the PostgreSQL or JSON store
 * with its accounts and assets, then serves the main thread until the stored documents are listed.
 * startInternal takes a ready transport instead of a port and completes in a continuation. Work
 * from other threads comes back through the main-thread executor, which stop drains near its end.
 * start, startInternal and stop all assert the main thread.
 */
#include "server/KorrinServer.h"

#include "core/MainThreadExecutor.h"
#include "core/QuadrelleRoot.h"
#include "accounts/AuthHandler.h"
#include "accounts/TokenHash.h"
#include "accounts/UserManager.h"
#include "assets/AssetStorage.h"
#include "assets/ServerMipmapCache.h"
#include "assets/ServerMipmapHandler.h"
#include "accounts/ServerDocumentPassword.h"
#include "documents/ServerIndex.h"
#include "server/ServerAccounts.h"
#include "sync/LoggedInConnection.h"
#include "server/ServerHandShakeHandler.h"
#include "documents/DocumentStorage.h"
#include "storage/json/DocumentStorageJSON.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlSchemaCleaner.h"
#include "sql/SqliteConnection.h"
#include "sync/SyncServices.h"

#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include <stdexcept>

namespace Korrin {

namespace {
// Raised at the end of the constructor and lowered in the destructor; atomic, so it can be read
// from any thread.
std::atomic<int> s_liveServerCount{0};
} // namespace

// Subscribing needs weak_from_this, which is empty until a shared_ptr owns the object, so it
// happens here and not in the constructor. Without a connection, startPostgreSQL or startJson
// makes one and subscribes then.
std::shared_ptr<KorrinServer> KorrinServer::create(const Settings& settings, const MigrationLists& migrationLists,
                                                   const std::shared_ptr<AssetStorage>& assetStorage,
                                                   const std::shared_ptr<SqlConnection>& sqlConnection)
{
    std::shared_ptr<KorrinServer> server(new KorrinServer(settings, migrationLists, assetStorage, sqlConnection));
    if (sqlConnection)
        server->subscribeToConnectionFailure(*sqlConnection);
    return server;
}

KorrinServer::KorrinServer(const Settings& settings, const MigrationLists& migrationLists,
                           const std::shared_ptr<AssetStorage>& assetStorage,
                           const std::shared_ptr<SqlConnection>& sqlConnection)
    : QObject(nullptr), m_settings(settings), m_sharedConfig(settings.sharedConfig()), m_backgroundPool(Ferrow::BGThread::instance()),
      m_mainThreadExecutor(std::make_shared<MainThreadExecutor>()), m_executorDriver(m_mainThreadExecutor),
      m_sqlConnection(sqlConnection), m_migrationLists(migrationLists), m_assetStorage(assetStorage),
      m_backgroundExecutor(std::make_shared<Ferrow::BGThreadExecutor>(m_backgroundPool))
{
    // The id is taken inside a function given to the executor, so m_mainThreadId names the thread
    // that runs the executor.
    m_mainThreadExecutor->add([this] { m_mainThreadId = std::this_thread::get_id(); });
    setupQuadrelleSearchPath();
    // The server comes in as an argument instead of being captured, so this stored function holds
    // no shared reference to its own owner and makes no cycle.
    m_handShakeFactory = [](const std::shared_ptr<KorrinServer>& server,
                            const std::shared_ptr<Tolvik::TransportManager>& transport, uint32_t connectionId,
                            bool internal) {
        return std::make_shared<ServerHandShakeHandler>(server, transport, connectionId, internal);
    };
    m_listener.onAccepted = [this](int descriptor) { newTcpConnection(descriptor); };
    // Both timers fire once per start, so whoever needs another round has to start them again.
    m_eraseTimer.setSingleShot(true);
    connect(&m_eraseTimer, &QTimer::timeout, this, &KorrinServer::eraseFailedHandshakes);
    m_handShakeDeadlineTimer.setSingleShot(true);
    connect(&m_handShakeDeadlineTimer, &QTimer::timeout, this, &KorrinServer::handShakeDeadlinesPassed);
    ++s_liveServerCount;
}

// Because stop asserts the main thread, the last reference has to be dropped there. After an
// explicit stop, this second one finds the store and connection already released.
KorrinServer::~KorrinServer()
{
    stop();
    --s_liveServerCount;
}

int KorrinServer::totalServerCount()
{
    return s_liveServerCount.load();
}

QString KorrinServer::defaultRootPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QString KorrinServer::defaultAssetPath()
{
    return QStringLiteral("%1/assets").arg(defaultRootPath());
}

void KorrinServer::subscribeToConnectionFailure(SqlConnection& connection)
{
    // A weak reference keeps the subscription from holding the server alive; once the server is
    // gone, the failure is ignored. Passing the executor has the signal emitted from the thread
    // that runs it.
    std::weak_ptr<KorrinServer> weak = weak_from_this();
    connection.failed.addListener(weak, m_mainThreadExecutor.get(), [weak] {
        if (const std::shared_ptr<KorrinServer> server = weak.lock())
            emit server->databaseConnectionFailure();
    });
}

// Returns true only once the stored documents are listed and the index is open. With neither SQL
// nor JSON storage enabled it goes on without a store, and there is no listing to wait for.
bool KorrinServer::start()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Holds the server through the nested event processing in waitForListing, where a handler
    // could drop the last outside reference. It also requires that a shared_ptr already owns the
    // server.
    const std::shared_ptr<KorrinServer> self = shared_from_this();
    m_internal = false;
    m_indexUpkeepOff = false;
    if (m_components.resetEmailSender)
        m_components.resetEmailSender(m_settings);
    m_documents = m_components.makeDocuments ? m_components.makeDocuments(weak_from_this()) : nullptr;
    m_backgroundPool->setThreadCount(m_settings.bgThreadCount());
    applyPasswordSettings();

    QUrl url;
    url.setScheme(QStringLiteral("tcp"));
    url.setHost(m_settings.tcpAddress());
    url.setPort(m_settings.tcpPort());
    // Kept in a variable because both log lines below use its bytes through constData.
    const QByteArray shownUrl = url.toDisplayString().toUtf8();
    // The port comes before any storage, so an address that cannot be opened ends the start before
    // the database is touched.
    if (!openTcpServer(url)) {
        Ferrow::Trace::error("KorrinServer::start # Opening TCP server at %s failed", shownUrl.constData());
        return false;
    }
    Ferrow::Trace::info("Opened TCP server at %s", shownUrl.constData());

    if (m_documents && m_components.loadDocumentTypes) {
        for (const QString& directory : m_settings.documentTypeDirectories()) {
            if (!m_components.loadDocumentTypes(*m_documents, directory)) {
                Ferrow::Trace::error("Could not load document types from \"%s\"", qPrintable(directory));
                return false;
            }
        }
    }

    // SQL takes precedence: with both kinds enabled, only the PostgreSQL store is started.
    if (m_settings.isSqlEnabled()) {
        if (!startPostgreSQL())
            return false;
    } else if (m_settings.isJsonStorageEnabled()) {
        if (!startJson())
            return false;
    }

    m_syncServices = m_components.makeSyncServices ? m_components.makeSyncServices(*this) : nullptr;

    // Runs only for a PostgreSQL store whose asset storage reports a non-empty root. Where a
    // component or the root is missing, the clean-up is skipped and the start still succeeds.
    if (m_storage && m_storageKind == ServerComponents::StorageKind::PostgreSQL && m_assetStorage
        && m_components.assetStorageRoot && !m_components.assetStorageRoot(*m_assetStorage).isEmpty()
        && m_components.startUpCleanUp) {
        m_components.startUpCleanUp(*m_storage);
    }

    m_pingInterval = m_settings.heartBeatIntervalInSeconds();
    m_pingTimeout = m_settings.heartBeatTimeoutInSeconds();

    // The index is opened only after the listing has succeeded; a failed listing ends the start
    // here.
    if (!waitForListing() || !openServerIndex())
        return false;
    m_migrationLists.clear();
    m_started = true;
    return true;
}

bool KorrinServer::waitForListing()
{
    // No listing is pending when no store was started, which counts as success.
    if (!m_listing)
        return true;
    // Timers, queued functions and new connections are served while the store lists its documents. The
    // listing comes back through the main-thread executor, which is run here rather than at its driver's
    // next tick.
    serveMainThreadUntil([this] { return m_listing->isReady(); });
    // Read before the reset below, which gives up the result.
    const bool listed = m_listing->hasValue();
    if (!listed) {
        const std::string reason = m_listing->result().exception().what();
        Ferrow::Trace::error("KorrinServer::start # Listing the stored documents failed: %s", reason.c_str());
    }
    m_listing.reset();
    return listed;
}

// Returns only when done holds, with no time limit. Handlers run from inside this loop, so callers
// must expect server state to change while they wait.
void KorrinServer::serveMainThreadUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents();
        m_mainThreadExecutor->run();
        // Asked again so that the pass that finishes the work returns without sleeping; otherwise
        // the pause keeps the loop from spinning at full load.
        if (!done())
            QThread::msleep(1);
    }
}

// Uses the connection handed to create, or makes one. The store is made before init is called on
// the connection, so making it must not rely on init having run.
bool KorrinServer::startPostgreSQL()
{
    if (!m_sqlConnection) {
        m_sqlConnection = std::make_shared<PsqlConnection>();
        subscribeToConnectionFailure(*m_sqlConnection);
    }
    // A connection given to create can be of another kind, such as SQLite; that is refused here
    // before a store is made.
    const std::shared_ptr<PsqlConnection> psql = std::dynamic_pointer_cast<PsqlConnection>(m_sqlConnection);
    if (!psql) {
        Ferrow::Trace::error("Only PSQL is currently supported");
        return false;
    }
    // One server per database schema: a second one is refused at start.
    psql->holdServerLock();
    m_storageKind = ServerComponents::StorageKind::PostgreSQL;
    m_storage = m_components.makeStorage ? m_components.makeStorage(*this, m_storageKind) : nullptr;
    if (!m_storage) {
        Ferrow::Trace::error("KorrinServer::start # No PostgreSQL document store could be made");
        return false;
    }
    // Missing credentials only warn; whether the connection works is decided by init.
    if (m_settings.sqlUserName().isEmpty())
        Ferrow::Trace::warning("No username for database connection");
    if (m_settings.sqlPassword().isEmpty())
        Ferrow::Trace::warning("No password for database connection");
    if (!m_sqlConnection->init(SqlSettings(m_settings), m_migrationLists)) {
        Ferrow::Trace::error("Could not connect to database");
        return false;
    }
    Ferrow::Trace::info("Connected to DB at \"%s\" as %s", qPrintable(m_settings.sqlHost()),
                        qPrintable(m_settings.sqlUserName()));
    return startServices();
}

// Unlike the PostgreSQL path, this accepts whatever connection create was given. Without one, a
// SQLite database named users.db under the JSON root is used.
bool KorrinServer::startJson()
{
    m_storageKind = ServerComponents::StorageKind::Json;
    m_storage = m_components.makeStorage ? m_components.makeStorage(*this, m_storageKind) : nullptr;
    if (!m_storage) {
        Ferrow::Trace::error("KorrinServer::start # No JSON document store could be made");
        return false;
    }
    if (!m_sqlConnection) {
        m_sqlConnection = std::make_shared<SqliteConnection>(m_settings.jsonStorageRootDir() + "/users.db");
        subscribeToConnectionFailure(*m_sqlConnection);
    }
    if (!m_sqlConnection->init(SqlSettings(m_settings), m_migrationLists)) {
        Ferrow::Trace::error("Could not connect to database");
        return false;
    }
    return startServices();
}

// Neither call names a server, so the values hold for the whole process. startInternal does not
// call this and leaves them as they are.
void KorrinServer::applyPasswordSettings()
{
    ServerDocumentPassword::setHashComplexity(m_settings.passwordHashTimeCost());
    TokenHash::setSalt(TokenHash::configuredSalt(m_settings));
}

bool KorrinServer::startAccounts(ServerAccounts::Mode mode)
{
    // The login service goes before the accounts, the same order stop uses.
    m_loginService.reset();
    m_accounts.reset();
    // Without a factory the start goes on with no accounts, and userManager, permissionManager,
    // auditLog and authHandler then return null.
    if (!m_components.makeAccounts)
        return true;
    // An exception from the factory becomes a logged false, so callers see a failed start instead
    // of a throw.
    try {
        m_accounts = m_components.makeAccounts(*this, mode);
    } catch (const std::exception& e) {
        Ferrow::Trace::error("KorrinServer::start # The account services could not be loaded: %s", e.what());
        return false;
    }
    return true;
}

// The pointer is borrowed from m_accounts: it must not be kept past stop or another startAccounts,
// which both release its owner.
UserManager* KorrinServer::userManager() const
{
    return m_accounts ? &m_accounts->users() : nullptr;
}

PermissionManager* KorrinServer::permissionManager() const
{
    return m_accounts ? &m_accounts->permissions() : nullptr;
}

AuditLog* KorrinServer::auditLog() const
{
    return m_accounts ? &m_accounts->audit() : nullptr;
}

std::shared_ptr<AuthHandler> KorrinServer::authHandler() const
{
    return m_accounts ? m_accounts->authHandler() : nullptr;
}

// Made on first use and then shared. Without a factory the result stays null; after stop has
// dropped the handler, a later call makes a new one.
std::shared_ptr<ServerMipmapHandler> KorrinServer::mipmapHandler()
{
    if (!m_mipmapHandler && m_components.makeMipmapHandler)
        m_mipmapHandler = m_components.makeMipmapHandler(*this);
    return m_mipmapHandler;
}

// Shared by both storage kinds. Needs m_storage set, as it is used without a check, and the
// connection initialised. The accounts come first, then the login service made from this server.
bool KorrinServer::startServices()
{
    if (!startAccounts(ServerAccounts::Mode::Full))
        return false;
    m_loginService = m_components.makeLoginService ? m_components.makeLoginService(*this) : nullptr;
    // Asset storage given to create is kept; the factory is used only without one. The size limit
    // from the settings applies in either case.
    if (!m_assetStorage && m_components.makeAssetStorage)
        m_assetStorage = m_components.makeAssetStorage(m_settings.assetDir(), m_sqlConnection);
    if (m_assetStorage)
        m_assetStorage->setMaxAssetSize(m_settings.maxAssetSize());
    // Only begins the listing; waitForListing later waits for it and judges the result.
    m_listing = m_storage->listAllDocumentsFromStorage(m_documents);
    return true;
}

// Starts a server for a transport that already exists, with JSON storage under path and no TCP
// listener. Asset storage and an SQL connection must have been given beforehand, since neither is
// made here. It returns true while the listing may still be running, so m_started can turn true
// later than the return.
bool KorrinServer::startInternal(const std::shared_ptr<Tolvik::TransportManager>& transport, const QString& path,
                                 bool enforceCanvasPassword)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<KorrinServer> self = shared_from_this();
    m_internal = true;
    m_indexUpkeepOff = true;
    if (!m_assetStorage) {
        Ferrow::Trace::error("Failed to start internal server, KorrinServer requires AssetStorage");
        return false;
    }
    if (!m_sqlConnection) {
        Ferrow::Trace::error("Failed to start internal server, KorrinServer requires SqlConnection");
        return false;
    }
    m_documents = m_components.makeDocuments ? m_components.makeDocuments(weak_from_this()) : nullptr;
    m_settings.setJsonStorageRootDir(path);
    m_settings.setRoot(path);
    m_settings.setJsonStorageEnabled(true);
    m_settings.setSqlEnabled(false);
    m_settings.setEnforceCanvasPassword(enforceCanvasPassword);
    // Taken again because the constructor's copy predates the settings changed just above.
    m_sharedConfig = m_settings.sharedConfig();
    if (!m_sqlConnection->init(SqlSettings(m_settings), m_migrationLists)) {
        Ferrow::Trace::error("Could not connect to database");
        return false;
    }
    if (!startAccounts(ServerAccounts::Mode::Internal))
        return false;
    // No authentication service: the internal server logs every client in as its internal user.
    m_loginService.reset();
    m_syncServices = m_components.makeSyncServices ? m_components.makeSyncServices(*this) : nullptr;
    acceptTransport(transport, newConnectionId());
    const QString typePath = QStringLiteral("quadrelle:server");
    if (m_documents && m_components.loadDocumentTypes && !m_components.loadDocumentTypes(*m_documents, typePath)) {
        Ferrow::Trace::error("KorrinServer::startInternal # Could not load document types from \"%s\"",
                             qPrintable(typePath));
        return false;
    }
    m_storageKind = ServerComponents::StorageKind::Json;
    m_storage = m_components.makeStorage ? m_components.makeStorage(*this, m_storageKind) : nullptr;
    if (m_storage) {
        // The continuation may run after the server is gone, so it holds only a weak reference.
        std::weak_ptr<KorrinServer> weak = weak_from_this();
        m_storage->listAllDocumentsFromStorage(m_documents)
            .via(m_mainThreadExecutor.get())
            .thenTry([weak](Futures::Try<Futures::Unit>&&) {
                // Reached on failure as well, since thenTry receives either outcome: a failed
                // listing still marks this server as started, whereas start would return false.
                if (const std::shared_ptr<KorrinServer> server = weak.lock()) {
                    server->m_migrationLists.clear();
                    server->m_started = true;
                }
            });
    } else {
        m_migrationLists.clear();
        m_started = true;
    }
    return true;
}

// Takes the server down in dependency order and returns true only if the store reports no
// unwritten changes. Called again, it finds no store, takes the default count of 0 and returns
// true.
bool KorrinServer::stop()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Moved out first, so that changes to m_connections during finish cannot disturb the loop. The
    // local vector keeps the connections alive until after the drain below.
    std::vector<std::shared_ptr<LoggedInConnection>> taken = std::exchange(m_connections, {});
    for (const std::shared_ptr<LoggedInConnection>& connection : taken)
        connection->finish();
    m_serverIndex.reset();
    m_syncServices.reset();
    // Work on the pool (password checks) ends before its continuations are drained below.
    m_backgroundPool->waitAll();
    // The services finish their queued statements while the connection still runs.
    if (m_accounts)
        m_loginService.reset();
    m_accounts.reset();
    m_mipmapHandler.reset();
    // Behind every write queued so far: the writes that could not be stored. The JSON store's last write
    // is its shutdown; on PostgreSQL the count completes once the connection has stopped, as writes wait
    // there for a lost database until the stop.
    Futures::Future<int> unwritten = Futures::makeFuture(0);
    if (auto* json = dynamic_cast<DocumentStorageJSON*>(m_storage.get()))
        unwritten = Futures::makeFuture(json->shutdown());
    else if (m_storage)
        unwritten = m_storage->flushWrites();
    if (m_sqlConnection) {
        m_sqlConnection->stop();
        m_sqlConnection.reset();
    }
    bool written = false;
    try {
        // Waits only after the connection has stopped, because on PostgreSQL the count may not
        // complete earlier. A count of 0 gives true; a count of 2, or an exception, leaves written
        // false and is logged.
        written = std::move(unwritten).get() == 0;
    } catch (const std::exception& e) {
        Ferrow::Trace::error("KorrinServer::stop # The store did not finish its writes: %s", e.what());
    }
    if (!written)
        Ferrow::Trace::error("KorrinServer::stop # Stopped with changes that are not stored");
    m_storage.reset();
    // Runs the continuations still queued; by now m_storage, m_accounts and m_syncServices are
    // null for them.
    m_mainThreadExecutor->drain();
    taken.clear();
    return written;
}

// Deletes stored content for good. Both kinds of storage are cleared when both are enabled, unlike
// start, which picks one. Asset and mipmap files go whichever storage is enabled.
void KorrinServer::clearDb(const Settings& settings)
{
    Ferrow::Trace::info("Deleting all quadrelle content...");
    setupQuadrelleSearchPath();
    if (settings.isSqlEnabled()) {
        SqlSchemaCleaner cleaner(SqlSchemaCleaner::Mode::Recreate);
        // Throwing here, before any file is removed, leaves the files untouched when the database
        // cannot be reached.
        if (!cleaner.init(SqlSettings(settings), {}))
            throw std::runtime_error("Could not connect to database");
    }
    if (settings.isJsonStorageEnabled())
        DocumentStorageJSON::deleteRecursive(settings.jsonStorageRootDir());
    AssetStorage::deleteFiles(settings.assetDir());
    ServerMipmapCache::deleteFiles(settings.mipmapCacheDir());
    Ferrow::Trace::info("Done");
}

} // namespace Korrin

#include "ServerFixture.h"

#include "server/KorrinServer.h"
#include "documents/DocumentStorage.h"
#include "sql/SqliteConnection.h"
#include "support/TestCertificates.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/server/ScriptedLoginService.h"
#include "support/server/StorelessServer.h"

#include "futures/Promise.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace {

using Korrin::KorrinServer;
using Korrin::ServerComponents;
using Korrin::Settings;
using Peer = TestSupport::HandShakePeer;
using Script = TestSupport::HandShakePeer::Script;

// A document store that holds nothing; its listing completes later with the outcome the test sets.
class ListingOnlyStorage : public Korrin::DocumentStorage {
public:
    // The outcome is fixed here but takes effect only when the listing completes.
    explicit ListingOnlyStorage(bool listingFails) : m_fails(listingFails) {}
    void clearStorage() override {}
    void addDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void updateDocumentState(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void updateDocumentMetadata(Korrin::ServerDocument&) override {}
    void deleteDocument(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void addNodeToStorage(const std::shared_ptr<Korrin::ServerNode>&, const std::shared_ptr<Korrin::ServerNode>&) override {}
    void updateParent(const std::shared_ptr<Korrin::ServerNode>&) override {}
    void deleteNode(const std::shared_ptr<Korrin::ServerNode>&) override {}
    void setDocumentRootNode(const std::shared_ptr<Korrin::ServerDocument>&,
                             const std::shared_ptr<Korrin::ServerNode>&) override {}
    void setAttribute(const std::shared_ptr<Korrin::ServerAttribute>&) override {}
    void setAttributeSimple(Korrin::ServerAttributeSimple&) override {}
    void setAttributeVector(Korrin::ServerAttributeVectorContainer*) override {}
    void attributeVectorElementInsert(Korrin::ServerAttributeVectorContainer*, uint32_t) override {}
    void attributeVectorElementChange(Korrin::ServerAttributeVectorContainer*, uint32_t) override {}
    void attributeVectorElementErase(Korrin::ServerAttributeVectorContainer*, uint32_t) override {}
    // Returns an unfinished future and settles it 20 ms later. The timer's lambda shares ownership
    // of the promise, which would otherwise be destroyed when this method returns, before anything
    // was set.
    Futures::Future<Futures::Unit> listAllDocumentsFromStorage(const std::shared_ptr<Korrin::ServerDocuments>&) override
    {
        ++listings;
        // Completed from a timer, so the start must keep the event loop running while it waits.
        auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
        Futures::Future<Futures::Unit> future = promise->getFuture();
        // Copied so that the lambda does not refer to the storage object, which may be gone when
        // the timer fires.
        const bool fails = m_fails;
        QTimer::singleShot(20, [promise, fails] {
            if (fails)
                promise->setException(Futures::exception_wrapper(std::runtime_error("stored documents unreadable")));
            else
                promise->setValue(Futures::Unit{});
        });
        return future;
    }
    void loadDocumentFromStorage(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void saveDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void saveDocumentPassword(const std::shared_ptr<Korrin::ServerDocument>&, Korrin::DocumentPasswordType) override {}
    void saveDocumentName(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void dropDocumentNodeDataFromRAM(const std::shared_ptr<Korrin::ServerDocument>&) override {}
    void persistReferencedAssets(const QByteArray&, const QList<QByteArray>&) override {}
    // Already complete, with an empty list, so a caller does not have to wait.
    Futures::Future<QList<QByteArray>> documentsWithAsset(const QByteArray&) override
    {
        return Futures::makeFuture(QList<QByteArray>());
    }
    uint32_t serverDocumentAdditionCount() const override { return 0; }
    uint32_t serverNodeAdditionCount() const override { return 0; }
    uint32_t serverDocumentLoadsFromStorageCount() const override { return 0; }
    Futures::Executor* executor() const override { return nullptr; }

    // Shows that the start asked for the listing exactly once.
    int listings = 0;

private:
    // Read when a listing is requested, to choose between value and exception.
    bool m_fails;
};

// The plainest start: no store, no database, no login service, yet one open socket. It also pins
// the default timing values, on which the time spans in the intake tests rest.
TEST(KorrinServerTest, WithoutStorageItListensAndHasNoServices)
{
    QTemporaryDir root;
    const std::shared_ptr<KorrinServer> server = TestSupport::StorelessServer::create(root.path());
    EXPECT_EQ(server->numberOfOpenServerSockets(), 0);
    ASSERT_TRUE(server->start());
    EXPECT_EQ(server->numberOfOpenServerSockets(), 1);
    EXPECT_TRUE(server->isStarted());
    EXPECT_FALSE(server->storage());
    EXPECT_FALSE(server->sqlConnection());
    EXPECT_FALSE(server->loginService());
    EXPECT_FALSE(server->assetStorage());
    EXPECT_FALSE(server->isInternal());
    EXPECT_EQ(server->pingInterval(), 10.0);
    EXPECT_EQ(server->pingTimeout(), 20.0);
    EXPECT_EQ(server->reconnectGrace(), 30.0f);
    EXPECT_EQ(server->serverVersion().str(), "26.4.0");
    // The executor's first run records the main thread.
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->mainThreadId() == std::this_thread::get_id(); }));
}

// Occupies a port first and gives the server the same one. The start must fail at the socket,
// before the more costly loading of document types, so the loader's counter stays 0.
TEST(KorrinServerTest, PortInUseFailsBeforeAnyDocumentTypeIsLoaded)
{
    QTemporaryDir root;
    QTcpServer occupant;
    // Port 0 lets the system pick a free port, so the collision is certain without a fixed number
    // that another program might use.
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    Settings settings = TestSupport::StorelessServer::settings(root.path());
    settings.setTcpPort(occupant.serverPort());
    const std::shared_ptr<KorrinServer> server = KorrinServer::create(settings, {}, nullptr, nullptr);
    int loads = 0;
    ServerComponents components;
    components.makeDocuments = [](const std::weak_ptr<KorrinServer>&) { return nullptr; };
    // The comma expression counts the call and then returns true, so the loader itself can never
    // be the reason for a failed start.
    components.loadDocumentTypes = [&loads](Korrin::ServerDocuments&, const QString&) { return ++loads, true; };
    server->setComponents(components);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(server->start());
    EXPECT_EQ(loads, 0);
    // The port belongs to the expected text, so the line is built at run time from the port that
    // the system chose.
    EXPECT_EQ(trace.count(QStringLiteral("KorrinServer::start # Opening TCP server at tcp://127.0.0.1:%1 failed")
                              .arg(occupant.serverPort())
                              .toUtf8()),
              1)
        << trace.text().constData();
}

// Two servers in one process, one after the other and side by side, each started, used and stopped.
TEST(KorrinServerTest, StartedAndStoppedTwiceInOneProcess)
{
    // The count covers the whole process, so the test measures from the value it finds. Starting
    // from 0, a round goes through 1, 2 and 1 again, and the count is 0 after the loop.
    const int before = KorrinServer::totalServerCount();
    for (int round = 0; round < 2; ++round) {
        ServerFixture fixture;
        ASSERT_TRUE(fixture.started);
        EXPECT_EQ(KorrinServer::totalServerCount(), before + 1);
        {
            // Lives in its own block so that it is destroyed while the outer server still runs.
            // The login that follows shows that the outer one is still usable.
            ServerFixture second;
            ASSERT_TRUE(second.started);
            EXPECT_EQ(KorrinServer::totalServerCount(), before + 2);
            EXPECT_NE(second.port(), fixture.port());
        }
        EXPECT_EQ(KorrinServer::totalServerCount(), before + 1);
        std::unique_ptr<Peer> peer = fixture.connect(ServerFixture::Transport::Tcp);
        peer->send(Script().initKey().connect({"3.2.0"}).credentials({}));
        ASSERT_TRUE(peer->waitForBundles(2)) << "round " << round;
        EXPECT_EQ(peer->bundles()[1][0].errorCode, 0);
        fixture.server->stop();
        EXPECT_TRUE(fixture.server->connections().empty());
    }
    EXPECT_EQ(KorrinServer::totalServerCount(), before);
}

// Prepares a server in JSON mode whose factories report to the test. The factories capture the
// test object, so it must outlive the server; the tests hold the server in a local variable, which
// ends first.
class JsonStartTest : public ::testing::Test {
protected:
    // Does not start anything. The fixture's storage and asset members are therefore empty until
    // start() runs the factories.
    std::shared_ptr<KorrinServer> makeServer(bool listingFails)
    {
        Settings settings = TestSupport::StorelessServer::settings(m_root.path());
        settings.setJsonStorageEnabled(true);
        settings.setJsonStorageRootDir(m_root.path() + "/json");
        settings.setAssetDir(m_root.path() + "/assets");
        std::shared_ptr<KorrinServer> server = KorrinServer::create(settings, {}, nullptr, nullptr);
        ServerComponents components;
        components.makeStorage = [this, listingFails](KorrinServer&, ServerComponents::StorageKind kind) {
            EXPECT_EQ(kind, ServerComponents::StorageKind::Json);
            // A second owner besides the server, so that the listing count stays readable whatever
            // the server does with its store.
            storage = std::make_shared<ListingOnlyStorage>(listingFails);
            return storage;
        };
        components.makeLoginService = [](KorrinServer&) {
            return std::make_shared<TestSupport::ScriptedLoginService>();
        };
        // Records its arguments and returns no store: what matters is which directory and which
        // database connection the server passes on.
        components.makeAssetStorage = [this](const QString& directory, const std::shared_ptr<Korrin::SqlConnection>& sql) {
            assetDirectory = directory;
            assetConnection = sql;
            return nullptr;
        };
        server->setComponents(components);
        return server;
    }

    // Declared first and so destroyed last, after the store and the database connection, which use
    // files below it.
    QTemporaryDir m_root;
    std::shared_ptr<ListingOnlyStorage> storage;
    QString assetDirectory;
    std::shared_ptr<Korrin::SqlConnection> assetConnection;
};

// No connection was given to create(), so the server has to open its own, as users.db in the JSON
// root, and pass that same one to the asset store.
TEST_F(JsonStartTest, OpensTheAccountDatabaseInTheStoreAndWaitsForTheListing)
{
    const std::shared_ptr<KorrinServer> server = makeServer(false);
    // Returning true means that the wait ended with the listing's success: the timer that settles
    // it can fire only while the start runs the event loop.
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->listings, 1);
    EXPECT_TRUE(server->isStarted());
    auto sqlite = std::dynamic_pointer_cast<Korrin::SqliteConnection>(server->sqlConnection());
    ASSERT_TRUE(sqlite);
    EXPECT_EQ(sqlite->databaseFile(), m_root.path() + "/json/users.db");
    EXPECT_TRUE(server->loginService());
    EXPECT_EQ(assetDirectory, m_root.path() + "/assets");
    EXPECT_EQ(assetConnection, server->sqlConnection());
    server->stop();
    // The fixture still shares the connection through assetConnection, so a null here means that
    // the server gave up its own pointer, not that the object is gone.
    EXPECT_FALSE(server->sqlConnection());
    EXPECT_FALSE(server->storage());
}

// A listing that fails is a failed start, not a server without its documents.
TEST_F(JsonStartTest, FailedListingFailsTheStart)
{
    const std::shared_ptr<KorrinServer> server = makeServer(true);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(server->start());
    EXPECT_FALSE(server->isStarted());
    // The prefix comes from the server and the rest from the exception, so the cause has to
    // survive the way from the store to the trace.
    EXPECT_EQ(trace.count("KorrinServer::start # Listing the stored documents failed: stored documents unreadable"), 1)
        << trace.text().constData();
}

// Builds its own server instead of using makeServer(), because it has to pass in a connection with
// changed retry times. The failure must show in the result, in the trace and as a signal.
TEST_F(JsonStartTest, UnreachableAccountDatabaseFailsAndReportsTheConnectionFailure)
{
    Settings settings = TestSupport::StorelessServer::settings(m_root.path());
    settings.setJsonStorageEnabled(true);
    QFile blocker(m_root.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's root lies below a plain file, so the account database cannot be created.
    settings.setJsonStorageRootDir(m_root.path() + "/file/json");
    auto sqlite = std::make_shared<Korrin::SqliteConnection>(settings.jsonStorageRootDir() + "/users.db");
    // Short retry times, set before the start, keep the failing attempts from slowing down the
    // test.
    sqlite->setConnectRetryTiming(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
    const std::shared_ptr<KorrinServer> server = KorrinServer::create(settings, {}, nullptr, sqlite);
    ServerComponents components;
    components.makeStorage = [](KorrinServer&, ServerComponents::StorageKind) {
        return std::make_shared<ListingOnlyStorage>(false);
    };
    server->setComponents(components);
    int failures = 0;
    QObject::connect(server.get(), &KorrinServer::databaseConnectionFailure, [&failures] { ++failures; });
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(server->start());
    const std::vector<QByteArray> errors = trace.lines(Ferrow::Trace::Error);
    // Compares whole error lines and wants exactly one, so repeated attempts must not repeat the
    // message.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), QByteArray("Could not connect to database")), 1)
        << trace.text().constData();
    // Waiting allows for a signal that is delivered from the event loop after start() has
    // returned.
    EXPECT_TRUE(TestSupport::waitFor([&] { return failures == 1; }));
}

// Asks for SQL storage but supplies a connection of another kind. The start fails, yet the socket
// count is 1, which shows that listening came first and that a failed start does not by itself
// mean no open socket.
TEST(KorrinServerTest, SqlModeWithoutAStoreFailsAfterListening)
{
    QTemporaryDir root;
    Settings settings = TestSupport::StorelessServer::settings(root.path());
    settings.setSqlEnabled(true);
    // An SQLite connection given to create is no PostgreSQL connection.
    auto sqlite = std::make_shared<Korrin::SqliteConnection>(root.path() + "/users.db");
    const std::shared_ptr<KorrinServer> server = KorrinServer::create(settings, {}, nullptr, sqlite);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(server->start());
    EXPECT_EQ(trace.count("Only PSQL is currently supported"), 1) << trace.text().constData();
    EXPECT_EQ(server->numberOfOpenServerSockets(), 1);
}

// A server without an asset store cannot run internally. Both flags are expected to be set
// although the start fails, so they must not be read as proof of a running internal server.
TEST(KorrinServerTest, StartInternalNeedsAssetStoreAndConnection)
{
    QTemporaryDir root;
    const std::shared_ptr<KorrinServer> server = TestSupport::StorelessServer::create(root.path());
    auto transport = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("internal"));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(server->startInternal(transport, root.path(), true));
    EXPECT_EQ(trace.count("Failed to start internal server, KorrinServer requires AssetStorage"), 1);
    EXPECT_TRUE(server->isInternal());
    EXPECT_TRUE(server->isIndexUpkeepOff());
}

TEST(KorrinServerTest, TlsConfigurationComesFromThePemFiles)
{
    QTemporaryDir root;
    const TestCertificates::Identity identity = TestCertificates::rsa("sync.test", nullptr, false);
    const QString certPath = root.path() + "/cert.pem";
    const QString keyPath = root.path() + "/key.pem";
    // The file object ends with the loop body, which closes and flushes it, so both files are
    // complete before the server is created.
    for (const auto& [path, pem] : {std::pair{certPath, identity.certPem}, std::pair{keyPath, identity.keyPem}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pem);
    }
    Settings settings = TestSupport::StorelessServer::settings(root.path());
    settings.setValue(QStringLiteral("certificates/certificate-file"), certPath);
    settings.setValue(QStringLiteral("certificates/certificate-key-file"), keyPath);
    const std::shared_ptr<KorrinServer> server = KorrinServer::create(settings, {}, nullptr, nullptr);
    const QSslConfiguration tls = server->sslConfiguration();
    ASSERT_FALSE(tls.isNull());
    EXPECT_EQ(tls.localCertificate(), QSslCertificate(identity.certPem));
    EXPECT_FALSE(tls.privateKey().isNull());

    // With the key missing, a newly created server must give a null configuration and not one that
    // has a certificate without its key.
    QFile::remove(keyPath);
    EXPECT_TRUE(KorrinServer::create(settings, {}, nullptr, nullptr)->sslConfiguration().isNull());
}

// The root differs between machines, so the test checks the relation between the two paths and
// that the root is not empty.
TEST(KorrinServerTest, DefaultPaths)
{
    EXPECT_EQ(KorrinServer::defaultAssetPath(), KorrinServer::defaultRootPath() + "/assets");
    EXPECT_FALSE(KorrinServer::defaultRootPath().isEmpty());
}

} // namespace

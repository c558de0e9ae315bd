/*
 * Drives whole collection runs of the cache manager over a real asset store and checks three
 * places after them: the assets the store still holds, the index in memory, and the rows another
 * SQLite connection reads from assets.db. A test starts the server first if it needs one, then
 * makes the manager, then calls run(), which serves this thread's queues until the run and its
 * save are over. Time is a field of the fixture, so a test ages assets by adding seconds instead
 * of waiting. The first fixture hands the manager replicas written by hand; the second one derives
 * them from the documents of a client connection.
 */
#include "ClientTestSupport.h"
#include "ExportTestSupport.h"

#include "support/RecordingDocumentStorage.h"
#include "support/ThrownText.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "ClientAssetCacheManager_p.h"

#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "ostrel/Node.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "storage/json/DocumentStorageJSON.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QSqlError>

#include <algorithm>
#include <map>
#include <set>

namespace Korrin {

using Flags = ClientAssetCacheManager::Flags;
using Replica = ClientAssetCacheManager::Replica;

// A real asset store shared with a real in-process server on the JSON store, and the cache manager
// over both; the open replicas come from the test through the manager's replica source.
class ClientAssetCacheManagerTest : public ::testing::Test {
protected:
    // Json is the storage under which runs go through, Other is one the manager refuses for good,
    // and None makes the server's factory return null, which the manager takes as not ready yet.
    enum class Storage { Json, Other, None };

    // Call this before make(), which asks the server for its in-process assets at that moment; a
    // manager made earlier has been given null and reports that no internal server is running.
    void startServer(Storage kind = Storage::Json)
    {
        Settings settings;
        settings.setRoot(work.path());
        settings.setTcpAddress(QStringLiteral("127.0.0.1"));
        settings.setTcpPort(0);
        auto sql = std::make_shared<SqliteConnection>(work.filePath(QStringLiteral("json/users.db")));
        server = KorrinServer::create(settings, {}, assets.store, sql);
        ServerComponents components;
        // Only the storage is swapped; the documents component is taken over from the defaults.
        components.makeDocuments = ServerComponents::defaults().makeDocuments;
        // The kind the server asks for is ignored in favour of the test's own, which is captured
        // by value so that the factory does not depend on this function's parameter after it
        // returns.
        components.makeStorage = [kind](KorrinServer& s, ServerComponents::StorageKind) -> std::shared_ptr<DocumentStorage> {
            if (kind == Storage::Json)
                return std::make_shared<DocumentStorageJSON>(s.mainThreadExecutor(), s.typeRegistry(), s.documentHost(),
                                                             s.settings().jsonStorageRootDir());
            if (kind == Storage::Other)
                return std::make_shared<TestSupport::RecordingDocumentStorage>();
            return nullptr;
        };
        server->setComponents(components);
        transport = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("internal"));
        ASSERT_TRUE(server->startInternal(transport, work.filePath(QStringLiteral("json")), false));
        ASSERT_TRUE(TestSupport::waitFor([this] { return server->isStarted(); }));
    }

    void TearDown() override
    {
        // The manager goes first, and settle() then lets work it left in the queues run out while
        // the server and the store are still there.
        manager.reset();
        settle();
        if (server)
            server->stop();
    }

    // The retention is in seconds, like the clock. The assignment releases a previous manager only
    // after the new one has been created, so tests that reopen the index file reset the manager
    // themselves beforehand.
    std::shared_ptr<ClientAssetCacheManager> make(int64_t retention)
    {
        manager = ClientAssetCacheManager::create(assets.store, nullptr, server ? server->inProcessAssets() : nullptr, retention);
        // Both callbacks read the fixture's fields at each call, so a test can change the time or
        // the replicas between runs without making a new manager.
        d().clock = [this] { return now; };
        manager->setReplicaSource([this] { return replicas; });
        return manager;
    }

    // Reaches the manager's private state; valid only between make() and the manager's release.
    ClientAssetCacheManager::D& d() { return *manager->d; }
    // The index as it stands; the tests look only while no collection or load runs, so without its lock.
    const std::unordered_map<QByteArray, AssetIndexItem>& index() LOCKING_NO_THREAD_SAFETY_ANALYSIS
    {
        return d().index;
    }

    static void settle()
    {
        QCoreApplication::processEvents();
        Varnet::beforeInput()->run(0.05, 0.05);
    }

    // One run through all its phases and its save; the failure text, empty on success.
    std::string run(Flags flags = Flags())
    {
        auto future = d().fullGc(flags);
        // A ready future is not enough: while gcRunning is still set, a following run() would be
        // refused with "GC is already running".
        EXPECT_TRUE(TestSupport::waitFor([&] {
            settle();
            return future.isReady() && !d().gcRunning.load();
        }));
        // After a timeout the result is not there to be asked for, so a text is returned that
        // makes the caller's comparison fail readably.
        if (!future.isReady())
            return "not finished";
        return future.hasException() ? future.result().exception().what() : std::string();
    }

    // The rows of asset_cache as another connection reads them: hash -> (currently_open, last_used).
    std::map<QByteArray, std::pair<int, qint64>> fileRows()
    {
        std::map<QByteArray, std::pair<int, qint64>> rows;
        {
            // The inner block ends the lives of the database handle and the query before
            // removeDatabase(), which Qt requires: a connection must not be removed while either
            // still uses it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cache-reader"));
            db.setDatabaseName(assets.store->rootDir() + QStringLiteral("/assets.db"));
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT id, currently_open, last_used FROM asset_cache")));
            // The table holds hashes as hex text and the index holds raw bytes; decoding here lets
            // tests use the same key for both.
            while (query.next())
                rows[QByteArray::fromHex(query.value(0).toByteArray())] = {query.value(1).toInt(),
                                                                            query.value(2).toLongLong()};
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cache-reader"));
        return rows;
    }

    // Returns the public hash, the key under which the store, the index and the table are all
    // asked for the asset.
    QByteArray addAsset(const QByteArray& content)
    {
        return AssetStorage::publicHash(assets.add(content, QStringLiteral("cached.bin")).hash);
    }

    // Declared first and therefore destroyed last, since the server's JSON root and user database
    // lie below it.
    Ferrow::TemporaryDir work;
    ExportTest::TestStore assets;
    std::shared_ptr<Tolvik::TransportManager> transport;
    std::shared_ptr<KorrinServer> server;
    std::shared_ptr<ClientAssetCacheManager> manager;
    std::vector<Replica> replicas;
    // In seconds, as the manager's clock returns it. It moves only when a test adds to it.
    int64_t now = 1'800'000'000;
};

namespace {

// Uses a connection name of its own, so it can change the file while the manager is alive. It
// stops at the first statement that fails and prints that statement with the database's error.
void execOn(const QString& file, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cache-writer"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString() << query.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cache-writer"));
}

} // namespace

TEST_F(ClientAssetCacheManagerTest, NewIndexFileGetsItsVersionRowAndLoadsStoredEntries)
{
    // No server is started: the index is loaded when the manager is created, so no run is needed
    // here.
    make(10);
    const QString file = assets.store->rootDir() + QStringLiteral("/assets.db");
    EXPECT_TRUE(index().empty());
    EXPECT_TRUE(fileRows().empty());
    execOn(file, {QStringLiteral("INSERT INTO asset_cache VALUES ('0a0b', 1, 42)")});
    manager.reset();

    make(10);
    ASSERT_EQ(index().size(), 1u);
    // The row's text '0a0b' comes back as the two bytes 0a 0b, its 1 as the open mark and its 42
    // as the time of last use.
    const AssetIndexItem& item = index().at(QByteArray("\x0a\x0b"));
    EXPECT_TRUE(item.currentlyOpen);
    EXPECT_EQ(item.lastUsed, 42);
    // The generation has no column in the table, so a loaded entry starts at 0.
    EXPECT_EQ(item.lastSeenGeneration, 0u);
    manager.reset();

    // A newer version that keeps compatibility is accepted; an incompatible one is refused as it is.
    execOn(file, {QStringLiteral("UPDATE asset_db SET db_version = 5, db_compat_version = 0")});
    EXPECT_NO_THROW(make(10));
    manager.reset();
    execOn(file, {QStringLiteral("UPDATE asset_db SET db_compat_version = 1")});
    // The compatibility number alone decides: db_version 5 with compatibility 0 was loaded above,
    // while the same 5 with compatibility 1 is refused, and the message names the 1.
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { make(10); }),
              QStringLiteral("Asset DB '%1' is too new version 1, we only support version 0").arg(file).toStdString());
}

TEST_F(ClientAssetCacheManagerTest, ServerConditionsDisableOrRetry)
{
    // The permanent flag selects both the expected log line and what must have become of the
    // timer. The storage given in the first case has no effect, as no server is started for it.
    const struct {
        const char* name;
        bool withServer;
        Storage storage;
        std::string text;
        bool permanent;
    } cases[] = {
        {"no internal server", false, Storage::Json, "Internal server is not running", true},
        {"server without storage", true, Storage::None, "DocumentStoragePtr is not ready", false},
        {"server on another store", true, Storage::Other, "Internal server is not using JSON storage", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withServer)
            startServer(c.storage);
        make(10);
        TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
        // The run is started by the timer and not by run(), because the outcome under test is
        // whether the timer stays connected and when it fires next.
        d().gcTimer.start(0);
        const QByteArray line = c.permanent ? "Disabling ClientAssetCacheManager: " + QByteArray::fromStdString(c.text)
                                            : QByteArray::fromStdString(c.text) + ", trying again later";
        ASSERT_TRUE(TestSupport::waitFor([&] {
            settle();
            return trace.count(line) == 1;
        })) << trace.text().constData();
        if (c.permanent) {
            // The timer no longer starts runs.
            EXPECT_FALSE(bool(d().gcConnection));
        } else {
            EXPECT_TRUE(d().gcTimer.isActive());
            EXPECT_EQ(d().gcTimer.interval(), 2000);
        }
        // The server is reset as well as stopped, since make() hands over the assets of whatever
        // server the fixture still holds.
        manager.reset();
        if (server) {
            server->stop();
            server.reset();
        }
    }
}

TEST_F(ClientAssetCacheManagerTest, WithoutTheOpenReplicasOnlyTheFinalRunCollects)
{
    startServer();
    const QByteArray asset = addAsset("maybe shown somewhere");
    // With a retention of 0 an asset is due as soon as a run judges it, so here only the unknown
    // replicas can keep it.
    make(0);
    // This has to come after make(), which installs the fixture's own source.
    manager->setReplicaSource(nullptr);
    EXPECT_EQ(run(), "Open document connections are not known");
    EXPECT_TRUE(assets.store->item(asset));
    // The collection is complete when finish() returns: the asset is gone in the next line without
    // any settle() between.
    manager->finish();
    EXPECT_FALSE(assets.store->item(asset));
}

TEST_F(ClientAssetCacheManagerTest, UnusedAssetsGoAfterTheRetention)
{
    startServer();
    const QByteArray first = addAsset("first asset");
    make(100);
    ASSERT_EQ(run(), "");
    // The retention counts from the first run that sees the asset, which stamps it with the
    // current time.
    EXPECT_EQ(index().at(first).lastUsed, now);
    EXPECT_EQ(fileRows(), (std::map<QByteArray, std::pair<int, qint64>>{{first, {0, now}}}));
    // The next check comes when the asset falls due.
    EXPECT_EQ(d().gcTimer.interval(), 60'000);

    now += 99;
    const QByteArray second = addAsset("second asset");
    ASSERT_EQ(run(), "");
    EXPECT_TRUE(assets.store->item(first));
    // The first asset is 99 seconds old with a retention of 100, so one second is left and the
    // timer gets 1000 ms. After the first run 100 seconds were left but the timer got 60'000, so
    // the wait is capped at a minute.
    EXPECT_EQ(d().gcTimer.interval(), 1000);

    now += 1;
    // The first asset's age is now exactly 100, which already counts as due. The second was
    // stamped one second ago and keeps that stamp, hence now - 1 in its row.
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(assets.store->item(first));
    EXPECT_TRUE(assets.store->item(second));
    EXPECT_EQ(index().count(first), 0u);
    EXPECT_EQ(fileRows(), (std::map<QByteArray, std::pair<int, qint64>>{{second, {0, now - 1}}}));
}

TEST_F(ClientAssetCacheManagerTest, AssetsOfOpenReplicasStayAndAreStampedWhenClosed)
{
    startServer();
    const QByteArray open = addAsset("shown in an open canvas");
    const QByteArray arriving = AssetStorage::publicHash(AssetStorage::privateHashData("not in the store yet"));
    // The fields are, in order: in-process, connection state, complete, has an asset container,
    // asset hashes.
    replicas = {Replica{false, 3, true, true, {open, arriving}}};
    make(0);
    ASSERT_EQ(run(), "");
    // The repeated run shows that entries already marked open stay so, including the one with no
    // item in the store.
    ASSERT_EQ(run(), "");
    EXPECT_TRUE(assets.store->item(open));
    EXPECT_TRUE(index().at(open).currentlyOpen);
    // An open asset carries no time of use; the stamp is set by the run that finds it closed.
    EXPECT_EQ(index().at(open).lastUsed, 0);
    // An asset still arriving keeps its open entry while its replica is open.
    EXPECT_TRUE(index().at(arriving).currentlyOpen);
    EXPECT_EQ(fileRows().at(open), (std::pair<int, qint64>{1, 0}));

    // Failed and in-process replicas mark nothing; the closed canvas's asset is stamped, then deleted.
    replicas = {Replica{false, 4, false, false, {open}}, Replica{true, 3, false, false, {open}}};
    // One run does both steps: it stamps the asset with the current time, and with a retention of
    // 0 that age of 0 is already due. These replicas are incomplete too, yet being failed or
    // in-process they do not postpone the run.
    now += 5;
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(assets.store->item(open));
    EXPECT_TRUE(index().empty());
    EXPECT_TRUE(fileRows().empty());
}

TEST_F(ClientAssetCacheManagerTest, IncompleteReplicasPostponeTheRun)
{
    startServer();
    const QByteArray asset = addAsset("kept while a replica loads");
    const struct {
        const char* name;
        Replica replica;
        std::string text;
    } cases[] = {
        {"still receiving", Replica{false, 3, false, true, {}}, "DocumentConnectionInternalPtr is not complete"},
        {"no asset container", Replica{false, 3, true, false, {}}, "AssetContainer not found"},
    };
    // The retention of 0 would let any run that gets as far as deleting take the asset, so its
    // survival shows that the run stopped earlier.
    make(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replicas = {c.replica};
        EXPECT_EQ(run(), c.text);
        EXPECT_TRUE(assets.store->item(asset));
    }
    // finish() looks at no replica and judges every asset.
    manager->finish();
    EXPECT_FALSE(assets.store->item(asset));
}

TEST_F(ClientAssetCacheManagerTest, UnverifiedAndHeldAssetsAreNotDeletedByTheTimersRuns)
{
    startServer();
    const QByteArray partial = AssetStorage::publicHash(AssetStorage::privateHashData("half written"));
    // The item is created with its full size of 12 bytes, the length of "half written", but no
    // content is ever written, so it stays unverified.
    AssetStorage::ItemPtr item =
        assets.store->createOrFindItem(AssetStorage::privateHashData("half written"), partial, 12, QStringLiteral("p"));
    const QByteArray held = addAsset("read by someone");
    // Holding the item's pointer is what keeps the asset from being deleted. Unlike the unverified
    // one it is still indexed, so the run after the pointer is dropped can delete it.
    AssetStorage::ItemPtr reader = assets.store->item(held);
    make(0);
    ASSERT_EQ(run(), "");
    EXPECT_TRUE(assets.store->item(partial));
    EXPECT_EQ(index().count(partial), 0u);
    EXPECT_TRUE(assets.store->item(held));
    EXPECT_EQ(index().count(held), 1u);
    reader.reset();
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(assets.store->item(held));

    // The pointer has to go first, or the item would be kept as one in use whatever the flag says.
    item.reset();
    ASSERT_EQ(run(Flags(ClientAssetCacheManager::IncludeUnverified)), "");
    EXPECT_FALSE(assets.store->item(partial));
}

TEST_F(ClientAssetCacheManagerTest, RunsDoNotOverlapAndCheckCacheKeepsAnEarlierTimer)
{
    startServer();
    make(10);
    // Setting the flag by hand gives the state of a run in progress without having to catch a real
    // one at the right moment.
    d().gcRunning.store(true);
    auto refused = d().fullGc(Flags());
    ASSERT_TRUE(refused.isReady());
    EXPECT_EQ(refused.result().exception().what(), "GC is already running");
    // The flag belongs to the run in progress and stays set.
    EXPECT_TRUE(d().gcRunning.load());
    d().gcRunning.store(false);

    // A timer due within the second is left alone; a later one is brought forward to one second.
    d().gcTimer.start(500);
    manager->checkCache();
    // checkCache() takes effect through the node queue, so the queue is processed before the timer
    // is looked at.
    Ostrel::Node::processQueue();
    EXPECT_EQ(d().gcTimer.interval(), 500);
    d().gcTimer.start(30'000);
    manager->checkCache();
    Ostrel::Node::processQueue();
    EXPECT_EQ(d().gcTimer.interval(), 1000);
    // With the timer stopped there is no earlier time to keep, so checkCache() has to start it.
    d().gcTimer.stop();
    manager->checkCache();
    Ostrel::Node::processQueue();
    EXPECT_TRUE(d().gcTimer.isActive());
}

TEST_F(ClientAssetCacheManagerTest, EntriesAFailedSaveCouldNotWriteAreWrittenByTheNextSave)
{
    startServer();
    const QByteArray asset = addAsset("written later");
    make(100);
    const QString file = assets.store->rootDir() + QStringLiteral("/assets.db");
    execOn(file, {QStringLiteral("DROP TABLE asset_cache")});
    TestSupport::TraceCapture trace;
    // A failed save does not fail the run: the text is empty and the failure shows only in the
    // log.
    ASSERT_EQ(run(), "");
    EXPECT_GE(trace.count("Failed to execute INSERT OR REPLACE INTO asset_cache"), 1) << trace.text().constData();

    // The new table is empty, so a row found in it afterwards can only come from the next save.
    execOn(file, {QStringLiteral("CREATE TABLE asset_cache (id TEXT PRIMARY KEY NOT NULL, currently_open INTEGER "
                                 "NOT NULL, last_used INTEGER NOT NULL)")});
    // Nothing changed in this run, but the entry that failed is still to be written.
    now += 1;
    ASSERT_EQ(run(), "");
    // The stamp is now - 1, the time of the run whose save failed: the entry was kept for writing
    // and not stamped anew.
    EXPECT_EQ(fileRows(), (std::map<QByteArray, std::pair<int, qint64>>{{asset, {0, now - 1}}}));
}

TEST_F(ClientAssetCacheManagerTest, ManagerReleasedDuringARunIsNotTouched)
{
    startServer();
    addAsset("survives");
    make(0);
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    // run() cannot be used here, because its wait reads the manager's state through a pointer this
    // test clears halfway.
    d().gcTimer.start(0);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return trace.count("Collecting garbage (phase 1)") == 1;
    }));
    // The internal set is being gathered on the store's thread while the manager goes.
    manager.reset();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        settle();
        return trace.count("ClientAssetCacheManager was deleted") == 1;
    })) << trace.text().constData();
    // With a retention of 0 the asset would have been deleted had the run gone on, so it must have
    // stopped once it found the manager gone.
    EXPECT_EQ(assets.store->items().size(), 1u);
}

// The replicas of a real client connection's document connections, made as subscriptions leave them.
class ClientAssetCacheReplicasTest : public ClientAssetCacheManagerTest {
protected:
    void SetUp() override
    {
        client.open();
        client.completeHandshake(17);
        ASSERT_EQ(client.connection->state(), Connected);
        // The type name has to match the one addDocument() puts into each document's info.
        client.manager->setElementFactory("canvas", std::make_shared<ElementFactory>());
    }
    void TearDown() override
    {
        // The manager is released before the document connections whose replicas it may list, and
        // the base class then settles the queues and stops the server.
        manager.reset();
        documents.clear();
        ClientAssetCacheManagerTest::TearDown();
    }

    // A document connection of the client; complete documents are connected and hold the asset nodes.
    DocumentConnectionInternal& addDocument(uint32_t wireId, bool complete, const std::vector<QByteArray>& assetHashes,
                                            bool withContainer = true)
    {
        auto info = std::make_shared<DocumentInfo>();
        info->setDocumentType("canvas");
        info->setDocumentId(QByteArray("doc-") + QByteArray::number(wireId));
        documents.push_back(DocumentConnection::create(client.connection->core(), info));
        // Registering the connection with the handler is what makes openReplicas() find it; each
        // document needs a wire id of its own.
        client.connection->core()->documentHandler()->addDocumentConnection(wireId, documents.back());
        DocumentConnectionInternal& replica = *documents.back()->internal();
        if (withContainer) {
            auto* container = new AssetContainer();
            container->setName("assets");
            replica.transientRoot()->addAttribute(container);
            // A child that is no asset node, to show that listing the hashes passes over it.
            auto* other = new Element();
            other->setName("not-an-asset");
            container->addAttribute(other);
            for (const QByteArray& hash : assetHashes) {
                auto* node = new AssetNode();
                // The node's name is the hash in hex, while the listed replica gives it back as
                // raw bytes.
                node->setName(hash.toHex());
                container->addAttribute(node);
            }
        }
        // Without a root and the document's end the replica stays in the Connecting state and
        // counts as incomplete.
        if (complete) {
            replica.setDocumentRoot(new Element());
            replica.receiveDocumentEnd();
        }
        return replica;
    }

    ClientTest::InProcessClient client;
    std::vector<std::shared_ptr<DocumentConnection>> documents;
};

TEST_F(ClientAssetCacheReplicasTest, ReplicasOfTheConnectionsDocumentsAreListedWithTheirAssetNodes)
{
    const QByteArray a = AssetStorage::publicHash(AssetStorage::privateHashData("a"));
    const QByteArray b = AssetStorage::publicHash(AssetStorage::privateHashData("b"));
    addDocument(3, true, {a, b});
    addDocument(4, false, {}, false);
    std::vector<Replica> listed = ClientAssetCacheManager::openReplicas(*client.manager);
    ASSERT_EQ(listed.size(), 2u);
    // The order of the list is not relied on: the complete replica is sorted to the front, and the
    // hashes below are compared as sets.
    std::sort(listed.begin(), listed.end(), [](const Replica& x, const Replica& y) { return x.complete > y.complete; });
    const Replica& open = listed[0];
    EXPECT_FALSE(open.inProcess);
    EXPECT_EQ(open.connectionState, Connected);
    EXPECT_TRUE(open.complete);
    EXPECT_TRUE(open.hasAssetContainer);
    EXPECT_EQ(std::set<QByteArray>(open.assetHashes.begin(), open.assetHashes.end()), (std::set<QByteArray>{a, b}));
    const Replica& loading = listed[1];
    EXPECT_EQ(loading.connectionState, Connecting);
    EXPECT_FALSE(loading.complete);
    EXPECT_FALSE(loading.hasAssetContainer);
    EXPECT_TRUE(loading.assetHashes.empty());
}

TEST_F(ClientAssetCacheReplicasTest, WithTheConnectionManagerItsOpenReplicasKeepTheirAssets)
{
    startServer();
    const QByteArray shown = addAsset("shown in an open canvas");
    const QByteArray unused = addAsset("shown nowhere");
    addDocument(3, true, {shown});
    // Created directly, as make() would pass no connection manager and put the fixture's list in
    // place of the replicas under test.
    manager = ClientAssetCacheManager::create(assets.store, client.manager, server->inProcessAssets(), 0);
    d().clock = [this] { return now; };
    ASSERT_EQ(run(), "");
    EXPECT_TRUE(assets.store->item(shown));
    EXPECT_TRUE(index().at(shown).currentlyOpen);
    EXPECT_FALSE(assets.store->item(unused));

    // A document still arriving postpones the next run; closed, its replica marks nothing any more.
    DocumentConnectionInternal& arriving = addDocument(4, false, {});
    EXPECT_EQ(run(), "DocumentConnectionInternalPtr is not complete");
    // Once closed, the unfinished document no longer postpones runs. With the first document
    // closed too, the next run stamps the shown asset and deletes it at once.
    arriving.close();
    documents.front()->close();
    now += 5;
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(assets.store->item(shown));
}

} // namespace Korrin

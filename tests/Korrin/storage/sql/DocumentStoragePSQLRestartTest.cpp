/*
 * Checks that the PostgreSQL store loses no queued write when its server stops or its session is
 * ended, and that a write given up is reported. The test thread adds nodes to a document model,
 * the store queues the writes for the connection's worker, and a flush returns a future holding
 * the number of writes that were not stored. Two tests pause and resume a private cluster; the
 * third ends the session on the fixture's database. In the paused tests a trace message tells when
 * the outage has been noticed, and the checks that depend on it wait for that message first.
 */
#include "PgPrivateCluster.h"
#include "StoreFixture.h"
#include "SqlTestSupport.h"

#include "support/PgTestDatabase.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "brisko/TypeRegistry.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeTables.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Korrin;
using namespace std::chrono_literals;

namespace {

// A store on a private cluster whose server the test stops and starts while the model writes.
TEST(DocumentStoragePSQLRestartTest, ARestartDuringWritesLosesNoAcknowledgedNode)
{
    REQUIRE_POSTGRES();
    PgPrivateCluster cluster;
    ASSERT_TRUE(cluster.isRunning());
    ServerDocuments documents{std::weak_ptr<ServerDocumentHost>()};
    ASSERT_TRUE(documents.loadDocumentTypes(QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/db/node_test")));
    Ferrow::TemporaryDir assetDir;
    auto connection = std::make_shared<PsqlConnection>();
    connection->setConnectRetryTiming(50ms, 60s);
    PsqlNodeTables::fromTypes(documents.types()).applyTo(*connection);
    ASSERT_TRUE(connection->init(cluster.settings(), {coreServerMigrationsPsql(assetDir.path()), nodeTestServerMigrationsPsql()}));
    Brisko::TypeRegistry registry;
    auto mainThread = std::make_shared<MainThreadExecutor>();
    auto store = std::make_shared<DocumentStoragePSQL>(connection, mainThread, registry, nullptr);

    auto document = ServerDocument::create(registry, nullptr);
    document->setId("doc-r");
    document->setDocumentType("001_node_test_tables");
    document->setNodeTypes(documents.types().documentType("001_node_test_tables"));
    auto root = std::make_shared<ServerNode>(document.get());
    root->guid = "root";
    root->name = "root";
    root->type = "test_node";
    document->setRootNode(root);
    document->setStored(true);
    document->addToStorage(store);
    const auto storedRows = [&] {
        // The query uses the connection's database on its own worker; -1 stands for a failed
        // query, so a failure cannot pass for an empty table.
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            return query.exec(QStringLiteral("SELECT count(*) FROM nodes")) && query.next() ? query.value(0).toInt() : -1;
        });
    };
    // No flush comes first: the count relies on the query running behind the root's queued insert.
    ASSERT_EQ(storedRows(), 1);
    const uint32_t before = store->serverNodeAdditionCount();
    const auto addNodes = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            auto child = std::make_shared<ServerNode>(document.get());
            child->guid = "n" + QByteArray::number(i);
            child->name = child->guid;
            child->type = "test_child_node";
            root->addChildNode(child, true);
        }
    };

    TestSupport::TraceCapture trace;
    addNodes(0, 200);
    // There is no flush before the pause, so the server can go away with part of the first 200
    // writes still queued; the next 200 are added while it is paused.
    ASSERT_TRUE(cluster.pause());
    addNodes(200, 400);
    ASSERT_TRUE(trace.waitFor("Lost the connection to the database; reconnecting", 30000)) << trace.text().constData();
    // Waiting writes count as failing, so that new changes are refused until they are stored.
    EXPECT_TRUE(TestSupport::waitFor([&] { return store->writesFailing(); })) << trace.text().constData();
    // Writes wait for the database: a flush queued now completes only once they are stored.
    auto flushed = store->flushWrites();
    ASSERT_TRUE(cluster.resume());
    // Reading the future blocks until the writes queued ahead of the flush are done; 0 means that
    // none of them failed.
    EXPECT_EQ(std::move(flushed).get(), 0);
    EXPECT_FALSE(store->writesFailing());
    EXPECT_TRUE(trace.count("Reconnected to the database") >= 1) << trace.text().constData();
    addNodes(400, 600);
    EXPECT_EQ(store->flushWrites().get(), 0);

    // Every node queued before, during and after the outage is stored, once.
    const int rows = storedRows();
    // The root and three batches of 200 nodes make 601 rows.
    EXPECT_EQ(rows, 601);
    // The counter was read after the root was stored, so 600 counts the children alone; a write
    // repeated after the reconnect must not count twice.
    EXPECT_EQ(store->serverNodeAdditionCount() - before, 600u);

    auto loaded = ServerDocument::create(registry, nullptr);
    loaded->setId("doc-r");
    loaded->setNodeTypes(document->nodeTypes());
    store->loadDocumentFromStorage(loaded);
    // The load ends in tasks handed to the main thread executor, which nothing else runs here, so
    // the wait has to run them itself.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        mainThread->run();
        return !loaded->isLoading();
    }));
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(loaded->nodeCount(), rows);
    EXPECT_TRUE(loaded->rootNode()->childNode("n599"));
    connection->stop();
}

// A stop while the database is down ends the wait: the writes still waiting fail, logged and counted,
// so the stop can tell that they are not stored.
TEST(DocumentStoragePSQLRestartTest, AStopWhileTheDatabaseIsDownFailsTheWaitingWritesVisibly)
{
    REQUIRE_POSTGRES();
    PgPrivateCluster cluster;
    ASSERT_TRUE(cluster.isRunning());
    ServerDocuments documents{std::weak_ptr<ServerDocumentHost>()};
    ASSERT_TRUE(documents.loadDocumentTypes(QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/db/node_test")));
    Ferrow::TemporaryDir assetDir;
    auto connection = std::make_shared<PsqlConnection>();
    connection->setConnectRetryTiming(50ms, 60s);
    PsqlNodeTables::fromTypes(documents.types()).applyTo(*connection);
    ASSERT_TRUE(connection->init(cluster.settings(), {coreServerMigrationsPsql(assetDir.path()), nodeTestServerMigrationsPsql()}));
    Brisko::TypeRegistry registry;
    auto store = std::make_shared<DocumentStoragePSQL>(connection, std::make_shared<MainThreadExecutor>(), registry, nullptr);
    auto document = ServerDocument::create(registry, nullptr);
    document->setId("doc-s");
    document->setDocumentType("001_node_test_tables");
    document->setNodeTypes(documents.types().documentType("001_node_test_tables"));
    auto root = std::make_shared<ServerNode>(document.get());
    root->guid = "root";
    root->name = "root";
    root->type = "test_node";
    document->setRootNode(root);
    document->setStored(true);
    document->addToStorage(store);
    // Empties the queue before the outage, so that failures counted later belong to writes made
    // during it.
    ASSERT_EQ(store->flushWrites().get(), 0);

    TestSupport::TraceCapture trace;
    ASSERT_TRUE(cluster.pause());
    for (int i = 0; i < 20; ++i) {
        auto child = std::make_shared<ServerNode>(document.get());
        child->guid = "s" + QByteArray::number(i);
        child->name = child->guid;
        child->type = "test_child_node";
        root->addChildNode(child, true);
    }
    // Queued behind the twenty nodes and before the stop; its result is read only after the stop
    // has ended the wait.
    auto unstored = store->flushWrites();
    // The stop must meet a connection already known to be lost, or the writes might end in another
    // way than the one counted below.
    ASSERT_TRUE(trace.waitFor("Lost the connection to the database; reconnecting", 30000)) << trace.text().constData();
    connection->stop();
    // The twenty node rows, and the document's own row updates, each logged.
    const int nodeRows = trace.count("no connection to the server, and the connection stops");
    // Counted as soon as stop returns, so the waiting writes must have failed and been logged by
    // then.
    EXPECT_EQ(nodeRows, 20) << trace.text().constData();
    // The flush counts failures of both kinds: with two document updates waiting, for example, it
    // would give 22.
    EXPECT_EQ(std::move(unstored).get(), nodeRows + trace.count("A write of the document store was not stored"));
    ASSERT_TRUE(cluster.resume());
}

using DocumentStoragePSQLTerminateTest = StoreFixture;

// The database ends the store's session (as an administrator's pg_terminate_backend does) again and again
// while nodes are written: each write waits for the new session and is stored once, in order.
TEST_F(DocumentStoragePSQLTerminateTest, EndedSessionsDuringWritesLoseNoAcknowledgedNode)
{
    auto document = newDocument("doc-k");
    auto root = node(document, "root");
    document->setRootNode(root);
    document->setStored(true);
    document->addToStorage(store);
    ASSERT_EQ(store->flushWrites().get(), 0);
    TestSupport::TraceCapture trace;
    constexpr int kNodes = 1000;
    int terminated = 0;
    for (int i = 0; i < kNodes; ++i) {
        root->addChildNode(node(document, "n" + QByteArray::number(i)), true);
        // Ends the session at i = 50, 150 and so on to 950, in the middle of a round, so the 49
        // nodes that follow in the round are queued while the session may be closed.
        if (i % 100 == 50)
            terminated += db->terminateOtherConnections();
        // Each round begins with the session open again, so that every termination meets one.
        if (i % 100 == 99) {
            ASSERT_EQ(store->flushWrites().get(), 0) << trace.text().constData();
        }
    }
    EXPECT_EQ(store->flushWrites().get(), 0) << trace.text().constData();
    // Ten rounds with one session ended in each; a round that found none would leave the sum
    // short.
    EXPECT_EQ(terminated, kNodes / 100);
    EXPECT_EQ(column(QStringLiteral("SELECT count(*) FROM nodes")).value(0).toInt(), kNodes + 1);
    const auto loaded = reload("doc-k");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(int(loaded->rootNode()->children().size()), kNodes);
}

} // namespace

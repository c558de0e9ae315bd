#include "PgPrivateCluster.h"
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
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            return query.exec(QStringLiteral("SELECT count(*) FROM nodes")) && query.next() ? query.value(0).toInt() : -1;
        });
    };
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
    ASSERT_TRUE(cluster.pause());
    addNodes(200, 400);
    ASSERT_TRUE(trace.waitFor("Lost the connection to the database; reconnecting", 30000)) << trace.text().constData();
    ASSERT_TRUE(cluster.resume());
    ASSERT_TRUE(trace.waitFor("Reconnected to the database", 30000)) << trace.text().constData();
    onWorker(*connection, [] { return 0; });
    const uint32_t beforeLast = store->serverNodeAdditionCount();
    addNodes(400, 600);
    const int rows = storedRows();
    // Once the session is back, every write is stored.
    EXPECT_EQ(store->serverNodeAdditionCount() - beforeLast, 200u);

    // Every node the store reports stored is in the table; each one it could not store during the
    // outage has its log line.
    const int acknowledged = int(store->serverNodeAdditionCount() - before);
    EXPECT_EQ(rows - 1, acknowledged);
    EXPECT_GE(acknowledged, 400);
    EXPECT_EQ(trace.count("Failed to execute SQL query 'INSERT INTO"), 600 - acknowledged) << trace.text().constData();
    // The flush reports every write that failed during the outage (node inserts, and a document's
    // size update when one met the ending session), each with its log line; once the session is back none.
    EXPECT_EQ(store->flushWrites().get(), trace.count("Failed to execute SQL query"));
    addNodes(600, 610);
    EXPECT_EQ(store->flushWrites().get(), 0);
    EXPECT_EQ(store->serverNodeAdditionCount() - before, uint32_t(acknowledged + 10));

    auto loaded = ServerDocument::create(registry, nullptr);
    loaded->setId("doc-r");
    loaded->setNodeTypes(document->nodeTypes());
    store->loadDocumentFromStorage(loaded);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        mainThread->run();
        return !loaded->isLoading();
    }));
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(loaded->nodeCount(), rows + 10);
    EXPECT_TRUE(loaded->rootNode()->childNode("n609"));
    connection->stop();
}

} // namespace

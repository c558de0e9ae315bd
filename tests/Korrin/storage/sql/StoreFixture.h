/*
 * Gives store tests a real PostgreSQL database with a document store on top, where the test thread
 * plays the part of the server's main thread. SetUp loads the node types, derives the table layout
 * from them and opens a connection and store; TearDown takes these down in the opposite order. SQL
 * runs on the connection's worker, while the tasks it hands back wait in the main-thread executor
 * until the test runs them. A test that looks at the effect of queued work therefore has to call
 * drain() first, or poll as reload() does.
 */
#pragma once

#include "support/PgTestDatabase.h"
#include "support/WaitFor.h"
#include "SqlTestSupport.h"

#include "brisko/TypeRegistry.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeTables.h"
#include "storage/sql/PsqlStoreHost.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The server side the store sees: started flag, asset store, the mipmaps it was told to drop.
class TestStoreHost : public Korrin::PsqlStoreHost {
public:
    std::shared_ptr<Korrin::ServerDocumentHost> documentHost() override { return nullptr; }
    bool isStarted() const override { return started.load(); }
    void setAssets(std::shared_ptr<Korrin::AssetStorage> storage)
    {
        // Getter, setter and deleteMipmaps() share this mutex, so the pointer can be swapped while
        // another thread fetches it; the getter hands out its own shared reference.
        std::lock_guard<std::mutex> lock(mutex);
        assets = std::move(storage);
    }
    std::shared_ptr<Korrin::AssetStorage> assetStorage() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return assets;
    }
    void deleteMipmaps(const std::unordered_set<QByteArray>& hashes) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Hashes pile up over all calls and duplicates collapse, so the set tells which mipmaps
        // were dropped, not how often or in what order.
        mipmapsDeleted.insert(hashes.begin(), hashes.end());
    }

    // Atomic, so a test can clear it while another thread is asking isStarted().
    std::atomic<bool> started{true};
    mutable std::mutex mutex;
    std::shared_ptr<Korrin::AssetStorage> assets;
    std::unordered_set<QByteArray> mipmapsDeleted;
};

// A migrated database with the node test tables, the document type "001_node_test_tables" (node
// types test_node and test_child_node, the latter inheriting the former) and a store on it.
class StoreFixture : public ::testing::Test {
protected:
    // Must name a type found in the directory SetUp loads, otherwise the lookup there yields null
    // and the test stops.
    static constexpr const char* kDocumentType = "001_node_test_tables";

    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
        documents = std::make_shared<Korrin::ServerDocuments>(std::weak_ptr<Korrin::ServerDocumentHost>());
        ASSERT_TRUE(documents->loadDocumentTypes(QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/db/node_test")));
        nodeTypes = documents->types().documentType(kDocumentType);
        ASSERT_TRUE(nodeTypes);
        tables = Korrin::PsqlNodeTables::fromTypes(documents->types());
        openStore();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped early, so the connection may still be
        // null here.
        if (connection)
            drain();
        store.reset();
        if (connection)
            connection->stop();
        connection.reset();
        db.reset();
    }

    std::shared_ptr<Korrin::DocumentStoragePSQL> makeStore()
    {
        // Each call builds a further store on the same connection, executor, registry and host, so
        // a test can run a second one beside the fixture's own without replacing it.
        auto made = std::make_shared<Korrin::DocumentStoragePSQL>(connection, mainThread, registry, host);
        made->setNodeTables(tables);
        return made;
    }

    // Everything queued on the connection so far has run, and the main-thread tasks it queued.
    void drain()
    {
        // The empty task queues behind earlier work and onWorker waits for its result. The worker
        // has to come first: its tasks may post to the main thread, and draining that one earlier
        // would leave those posts behind.
        onWorker(*connection, [] { return 0; });
        mainThread->drain();
    }

    std::shared_ptr<Korrin::ServerDocument> newDocument(const QByteArray& id)
    {
        auto document = Korrin::ServerDocument::create(registry, nullptr);
        document->setId(id);
        document->setName(QString::fromUtf8("Document " + id));
        document->setDocumentType(kDocumentType);
        document->setNodeTypes(nodeTypes);
        return document;
    }

    std::shared_ptr<Korrin::ServerNode> node(const std::shared_ptr<Korrin::ServerDocument>& document,
                                             const QByteArray& guid, const QByteArray& type = "test_node")
    {
        // The node is not yet part of the document's tree; the test adds it where it wants it.
        // Guid "a" gives the name "name-a".
        auto made = std::make_shared<Korrin::ServerNode>(document.get());
        made->guid = guid;
        made->name = "name-" + guid;
        made->type = type;
        return made;
    }

    void openStore()
    {
        connection = std::make_shared<Korrin::PsqlConnection>();
        tables.applyTo(*connection);
        // A failed assertion leaves only openStore(), with the store still null. After restart()
        // the same migrations and asset directory meet a database that is already migrated.
        ASSERT_TRUE(connection->init(db->settings(), {Korrin::coreServerMigrationsPsql(assetDir.path()),
                                                      Korrin::nodeTestServerMigrationsPsql()}));
        store = makeStore();
    }

    // A new connection and store on the same database, as after a restart of the server.
    void restart()
    {
        // Lets queued writes reach the database before the connection stops, so the reopened store
        // finds them.
        drain();
        store.reset();
        connection->stop();
        openStore();
    }

    // Loads the stored tree into a fresh document of that id; null when the load failed.
    std::shared_ptr<Korrin::ServerDocument> reload(const QByteArray& id)
    {
        auto document = newDocument(id);
        document->setStorage(store);
        store->loadDocumentFromStorage(document);
        EXPECT_TRUE(TestSupport::waitFor([&] {
            // This thread is busy waiting, so the main-thread tasks have to be run from inside the
            // condition.
            mainThread->run();
            return !document->isLoading();
        }));
        return document;
    }

    // Runs a statement of the test on the worker; the first column of every row.
    QStringList column(const QString& sql)
    {
        // Capturing by reference works because onWorker returns only after the lambda has produced
        // its result.
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            QStringList rows;
            // A failing statement shows up as the single row "<failed>" for the caller to compare,
            // whereas exec() reports a test failure itself.
            if (!query.exec(sql))
                rows.append(QStringLiteral("<failed>"));
            while (query.next())
                rows.append(query.isNull(0) ? QStringLiteral("<null>") : query.value(0).toString());
            return rows;
        });
    }

    bool exec(const QString& sql)
    {
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            const bool ok = query.exec(sql);
            if (!ok)
                ADD_FAILURE() << query.lastError().text().toStdString();
            return ok;
        });
    }

    Ferrow::TemporaryDir assetDir;
    std::unique_ptr<PgTestDatabase> db;
    Brisko::TypeRegistry registry;
    std::shared_ptr<Korrin::MainThreadExecutor> mainThread = std::make_shared<Korrin::MainThreadExecutor>();
    std::shared_ptr<TestStoreHost> host = std::make_shared<TestStoreHost>();
    std::shared_ptr<Korrin::ServerDocuments> documents;
    std::shared_ptr<Korrin::ServerDocumentNodeTypes> nodeTypes;
    Korrin::PsqlNodeTables tables;
    std::shared_ptr<Korrin::PsqlConnection> connection;
    std::shared_ptr<Korrin::DocumentStoragePSQL> store;
};

/*
 * Checks how documents and their nodes are read back from PostgreSQL: the listing of all
 * documents, the load of one document's tree, and the clean-up of unreachable rows and unused
 * assets. Many tests insert rows by raw SQL to get broken or odd data into the tables. The store
 * works on the connection's thread and hands its results to tasks for the main thread. The test
 * thread plays that main thread, so a test must run or drain mainThread before it looks at a
 * loaded document.
 */
#include "StoreFixture.h"
#include "core/DocumentState.h"

#include "support/Gate.h"
#include "support/TraceCapture.h"
#include "support/documents/DropRecordingOperator.h"

#include "assets/AssetStorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Korrin;

namespace {

class DocumentStoragePSQLListingTest : public StoreFixture {
protected:
    // Runs the listing to its end; the error text, empty on success.
    std::string list()
    {
        // The listing finishes through main-thread tasks, so this loop has to run them; blocking
        // on the future here would stop the thread they need.
        auto future = store->listAllDocumentsFromStorage(documents);
        EXPECT_TRUE(TestSupport::waitFor([&] {
            mainThread->run();
            return future.isReady();
        }));
        // Checked for failed listings too: the flag must not stay set when an error ends one.
        EXPECT_FALSE(documents->dbListingInProgress());
        return future.hasValue() ? std::string() : future.result().exception().what();
    }
};

TEST_F(DocumentStoragePSQLListingTest, DamagedRowsAreSkippedAndTheRestListed)
{
    // arg puts the same type into all three %1 places. Apart from good, each row has one defect:
    // no root node, an unknown type, or an unknown state.
    ASSERT_TRUE(exec(QString::fromLatin1(
        "INSERT INTO documents (id, name, type, version, state, created, modified, size, root_node_id) VALUES "
        "('good', 'Good', '%1', 99, 'archived', '2026-01-02 03:04:05+00', NULL, 42, 'r1'), "
        "('no-root', 'No root', '%1', 0, 'active_autosave', NULL, NULL, 0, NULL), "
        "('alien', 'Alien', 'no-such-type', 0, 'active_autosave', NULL, NULL, 0, 'r2'), "
        "('odd-state', 'Odd', '%1', 0, 'sideways', NULL, NULL, 0, 'r3')")
                         .arg(kDocumentType)));
    ASSERT_TRUE(exec("INSERT INTO document_passwords (document_id, main_password_scheme, main_password_salt, "
                     "main_password_hash, access_password_scheme, access_password_salt, access_password_hash) VALUES "
                     "('good', 'bcrypt', 'm-salt', 'm-hash', 'bcrypt', 'a-salt', 'a-hash')"));
    TestSupport::TraceCapture trace;
    EXPECT_EQ(list(), "");

    // Two of four rows are left: a missing root or an unknown type drops the row, an unknown state
    // does not.
    ASSERT_EQ(documents->documents().size(), 2u);
    const std::shared_ptr<ServerDocument> good = documents->findDocumentById("good");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->name(), QStringLiteral("Good"));
    EXPECT_EQ(good->documentState(), Archived);
    EXPECT_EQ(good->size(), 42u);
    // The row says version 99, but the listed document starts at 0.
    EXPECT_EQ(good->version(), 0);
    EXPECT_EQ(good->createdTimestamp(), Ferrow::TimeStamp(QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate)));
    EXPECT_EQ(good->modifiedTimestamp().raw(), 0);
    EXPECT_EQ(good->nodeTypes(), nodeTypes);
    EXPECT_EQ(good->documentStorage(), store);
    EXPECT_TRUE(good->isStored());
    EXPECT_EQ(good->passwords().password(MainPassword).hash(), QByteArray("m-hash"));
    EXPECT_EQ(good->passwords().password(AccessPassword).salt(), QByteArray("a-salt"));
    // The unknown state sideways falls back to ActiveAutosave.
    EXPECT_EQ(documents->findDocumentById("odd-state")->documentState(), ActiveAutosave);
    // odd-state has no row in document_passwords, and a missing row means no password is set.
    EXPECT_FALSE(documents->findDocumentById("odd-state")->passwords().password(MainPassword).isSet());

    EXPECT_NE(trace.text().indexOf("Document no-root (" + QByteArray(kDocumentType) + ", No root) lacks root node in SQL, skipping"), -1);
    EXPECT_NE(trace.text().indexOf("null document type \"no-such-type\" of document alien"), -1);
    // Listing wrote nothing back.
    EXPECT_EQ(column("SELECT count(*) FROM documents WHERE modified IS NOT NULL"), QStringList{"0"});
}

TEST_F(DocumentStoragePSQLListingTest, BrokenDocumentsTableFailsTheListing)
{
    ASSERT_TRUE(exec("DROP TABLE documents CASCADE"));
    TestSupport::TraceCapture trace;
    EXPECT_EQ(list(), "Broken DB");
    EXPECT_NE(trace.text().indexOf("The main documents table is missing/broken, please fix your database"), -1);
}

TEST_F(DocumentStoragePSQLListingTest, ListingWithoutServerOrStoreFails)
{
    {
        // The connection's thread waits at a gate until the store is gone, so the listing starts without it.
        TestSupport::Gate gate;
        // Occupies the connection's thread, so the listing queued next cannot start before the
        // gate opens.
        auto blocker = Futures::via(connection.get(), [&gate] { gate.wait(); });
        auto future = store->listAllDocumentsFromStorage(documents);
        // This must come before the gate opens. The queued listing does not keep the store alive,
        // so it finds the store gone and fails its future instead of leaving it pending.
        store.reset();
        gate.open();
        EXPECT_TRUE(TestSupport::waitFor([&] {
            mainThread->run();
            return future.isReady();
        }));
        EXPECT_EQ(std::string(future.result().exception().what()), "DocumentStorage was deleted while loading documents");
        EXPECT_FALSE(documents->dbListingInProgress());
    }
    host.reset();
    // The first part gave up the fixture's store, so the second failure needs a new one, made with
    // a null last argument.
    store = std::make_shared<DocumentStoragePSQL>(connection, mainThread, registry, nullptr);
    EXPECT_EQ(list(), "Null server");
}

TEST_F(DocumentStoragePSQLListingTest, ListedDocumentLoadsOnFirstUse)
{
    auto document = newDocument("doc-l");
    auto root = node(document, "lr");
    root->addChildNode(node(document, "lc", "test_child_node"), false);
    document->setRootNode(root);
    document->addToStorage(store);
    // The document must be in the tables before the listing reads them.
    drain();
    EXPECT_EQ(list(), "");
    const std::shared_ptr<ServerDocument> listed = documents->findDocumentById("doc-l");
    ASSERT_TRUE(listed);
    // Listing makes a new object with the document's own data and no nodes; the tree comes with
    // ensureLoading.
    EXPECT_FALSE(listed->rootNode());
    listed->ensureLoading();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        mainThread->run();
        return !listed->isLoading();
    }));
    ASSERT_TRUE(listed->rootNode());
    // childNode searches by name, and the node made with id lc is called name-lc.
    EXPECT_EQ(listed->rootNode()->childNode("name-lc")->type, QByteArray("test_child_node"));
}

TEST_F(DocumentStoragePSQLListingTest, LoadKeepsOnlyTheTreeBelowTheStoredRoot)
{
    // Rows in any order, a detached node with its own child, a node hosting itself, a cycle.
    ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO documents (id, name, type, version, state, size, root_node_id) "
                                         "VALUES ('doc-t', 'T', '%1', 0, 'active_autosave', 0, 'r')")
                         .arg(kDocumentType)));
    // The root r names z as its host and z names r, a cycle through the root. The document's
    // root_node_id decides, so r is still the root.
    ASSERT_TRUE(exec("INSERT INTO test_child_nodes (id, name, type, document_id, host_node_id) VALUES "
                     "('z', 'z', 'test_child_node', 'doc-t', 'r'), ('r', 'root', 'test_child_node', 'doc-t', 'z')"));
    // m hangs below z, which lies in another table. d names a host that does not exist and takes
    // d1 with it, s hosts itself, and c1 and c2 host each other, so none of these five is
    // reachable from r.
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id, label) VALUES "
                     "('m', 'm', 'test_node', 'doc-t', 'z', 'deep'), ('d', 'd', 'test_node', 'doc-t', 'gone', NULL), "
                     "('d1', 'd1', 'test_node', 'doc-t', 'd', NULL), ('s', 's', 'test_node', 'doc-t', 's', NULL), "
                     "('c1', 'c1', 'test_node', 'doc-t', 'c2', NULL), ('c2', 'c2', 'test_node', 'doc-t', 'c1', NULL)"));
    TestSupport::TraceCapture trace;
    auto loaded = reload("doc-t");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(loaded->rootNode()->guid, QByteArray("r"));
    // r, z and m remain of eight rows.
    EXPECT_EQ(loaded->nodeCount(), 3);
    auto z = loaded->rootNode()->childNode("z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->type, QByteArray("test_child_node"));
    ASSERT_TRUE(z->childNode("m"));
    EXPECT_NE(trace.text().indexOf("Found detached node test_node (d)"), -1);
}

// A row without a host that is not the document's root (a subtree detached from the tree) is no second
// root: it and its subtree stay out of the loaded document, with a warning.
TEST_F(DocumentStoragePSQLListingTest, ARowWithoutHostThatIsNotTheRootStaysOutWithItsSubtree)
{
    ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO documents (id, name, type, version, state, size, root_node_id) "
                                         "VALUES ('doc-n', 'N', '%1', 0, 'active_autosave', 0, 'r')")
                         .arg(kDocumentType)));
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id, label) VALUES "
                     "('r', 'root', 'test_node', 'doc-n', NULL, NULL), ('a', 'a', 'test_node', 'doc-n', 'r', 'kept'), "
                     "('o', 'o', 'test_node', 'doc-n', NULL, 'detached'), ('o1', 'o1', 'test_node', 'doc-n', 'o', NULL)"));
    TestSupport::TraceCapture trace;
    auto loaded = reload("doc-n");
    ASSERT_TRUE(loaded->rootNode());
    EXPECT_EQ(loaded->rootNode()->guid, QByteArray("r"));
    EXPECT_EQ(loaded->nodeCount(), 2);
    EXPECT_TRUE(loaded->rootNode()->childNode("a"));
    EXPECT_FALSE(loaded->rootNode()->childNode("o"));
    EXPECT_NE(trace.text().indexOf("Found detached node test_node (o)"), -1) << trace.text().constData();
}

class DocumentStoragePSQLLoadThreadTest : public DocumentStoragePSQLListingTest {
protected:
    // Document doc-n: root r with child a, and a detached row o with its child o1.
    void SetUp() override
    {
        DocumentStoragePSQLListingTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO documents (id, name, type, version, state, size, root_node_id) "
                                             "VALUES ('doc-n', 'N', '%1', 0, 'active_autosave', 0, 'r')")
                             .arg(kDocumentType)));
        ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id) VALUES "
                         "('r', 'root', 'test_node', 'doc-n', NULL), ('a', 'a', 'test_node', 'doc-n', 'r'), "
                         "('o', 'o', 'test_node', 'doc-n', NULL), ('o1', 'o1', 'test_node', 'doc-n', 'o')"));
    }

    // Asks for the load of a new document that only the load refers to; its operator counts its drop.
    std::weak_ptr<ServerDocument> loadUnreferenced()
    {
        std::shared_ptr<ServerDocument> document = newDocument("doc-n");
        document->addOperator(std::make_shared<TestSupport::DropRecordingOperator>(drops));
        store->loadDocumentFromStorage(document);
        // The weak pointer does not keep the document: the local reference ends here, and from
        // then on the load alone holds it.
        return document;
    }

    std::shared_ptr<TestSupport::DocumentDrops> drops = std::make_shared<TestSupport::DocumentDrops>();
};

// The load hands the document and every node it made, the ones left out of the tree too, to the
// main thread's task, so none of them dies on the connection's thread.
TEST_F(DocumentStoragePSQLLoadThreadTest, TheDocumentAndTheNodesLeftOutAreDroppedByTheMainThread)
{
    // The node count is global, so the test compares against its value before the load.
    const int64_t nodesBefore = ServerNode::totalNodeCount();
    const std::weak_ptr<ServerDocument> document = loadUnreferenced();
    // The load task has ended; the main thread has not run since.
    onWorker(*connection, [] { return 0; });
    // The finished load left a task for the main thread, and that task still holds the document.
    EXPECT_FALSE(document.expired());
    // r and a from the tree plus the detached o and o1.
    EXPECT_EQ(ServerNode::totalNodeCount() - nodesBefore, 4);
    mainThread->drain();
    // Running the task drops the last references here, on the main thread, for tree and detached
    // nodes alike.
    EXPECT_TRUE(document.expired());
    EXPECT_EQ(ServerNode::totalNodeCount(), nodesBefore);
    EXPECT_EQ(drops->total.load(), 1);
    EXPECT_EQ(drops->offMainThread.load(), 0);
}

// The main thread runs the loads' tasks while the connection is still finishing them: whichever side
// lets go last, every document is destroyed on the main thread.
TEST_F(DocumentStoragePSQLLoadThreadTest, DocumentsLoadedWhileTheMainThreadRunsDieOnTheMainThread)
{
    // A single load would seldom hit the moment when both threads let go together; many loads give
    // it more chances.
    constexpr int kLoads = 100;
    for (int i = 0; i < kLoads; ++i)
        loadUnreferenced();
    // The main thread starts running tasks without waiting for the loads to end, which is what
    // makes the two threads overlap.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        mainThread->run();
        return drops->total.load() == kLoads;
    }));
    EXPECT_EQ(drops->offMainThread.load(), 0);
}

TEST_F(DocumentStoragePSQLListingTest, EveryRowIsReadOnceAndTypedByTheFirstTypeWhoseTableHoldsIt)
{
    // The child type's rows are not read again through its parent's table; the rows of a table
    // without a node type of its own come through the parent's, and an id repeated in an unrelated
    // table keeps the first type read.
    ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO documents (id, name, type, version, state, size, root_node_id) "
                                         "VALUES ('doc-o', 'O', '%1', 0, 'active_autosave', 0, 'r')")
                         .arg(kDocumentType)));
    // PostgreSQL returns the rows of inheriting tables in queries on test_nodes, which is how the
    // rows of this one are found.
    ASSERT_TRUE(exec("CREATE TABLE extra_test_nodes () INHERITS (test_nodes)"));
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id, label) VALUES "
                     "('r', 'root', 'test_node', 'doc-o', NULL, 'parent')"));
    ASSERT_TRUE(exec("INSERT INTO test_child_nodes (id, name, type, document_id, host_node_id, label, colors) VALUES "
                     "('c', 'c', 'test_child_node', 'doc-o', 'r', 'child', '{}')"));
    // The second c is accepted because PostgreSQL does not pass unique and primary key constraints
    // on to inheriting tables.
    ASSERT_TRUE(exec("INSERT INTO extra_test_nodes (id, name, type, document_id, host_node_id, label) VALUES "
                     "('e', 'e', 'extra_test_node', 'doc-o', 'r', 'extra'), ('c', 'c2', 'extra', 'doc-o', 'r', 'again')"));
    TestSupport::TraceCapture trace;
    auto loaded = reload("doc-o");
    ASSERT_TRUE(loaded->rootNode());
    // Four rows give three nodes: r, c and e, with the second c dropped.
    EXPECT_EQ(loaded->nodeCount(), 3);
    const auto c = loaded->rootNode()->childNode("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, QByteArray("test_child_node"));
    EXPECT_TRUE(c->childAttribute("colors"));
    EXPECT_FALSE(loaded->rootNode()->childNode("c2"));
    const auto e = loaded->rootNode()->childNode("e");
    ASSERT_TRUE(e);
    // The type comes from the node type whose query returned the row; the text extra_test_node in
    // the type column is not used.
    EXPECT_EQ(e->type, QByteArray("test_node"));
    EXPECT_EQ(trace.text().indexOf("Failed to execute"), -1) << trace.text().constData();
}

TEST_F(DocumentStoragePSQLListingTest, FailedNodeQueryFailsTheLoad)
{
    auto document = newDocument("doc-f");
    document->setRootNode(node(document, "fr"));
    document->addToStorage(store);
    drain();
    // The document is stored before this, so only the load meets the renamed column. The query for
    // this node type now fails, and the load gives up whole instead of showing a tree with nodes
    // missing.
    ASSERT_TRUE(exec("ALTER TABLE test_child_nodes RENAME COLUMN colors TO colours"));
    TestSupport::TraceCapture trace;
    auto loaded = reload("doc-f");
    EXPECT_FALSE(loaded->rootNode());
    EXPECT_NE(trace.text().indexOf("When loading doc-f"), -1);
}

TEST_F(DocumentStoragePSQLListingTest, UnreachableRowsGoAtStartUp)
{
    ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO documents (id, name, type, version, state, size, root_node_id) "
                                         "VALUES ('doc-g', 'G', '%1', 0, 'active_autosave', 0, 'r')")
                         .arg(kDocumentType)));
    // r and k are reachable. o has a missing host and takes o1 along, and x belongs to a document
    // without a row, which makes the 3 deleted nodes.
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, name, type, document_id, host_node_id) VALUES "
                     "('r', 'r', 'test_node', 'doc-g', NULL), ('k', 'k', 'test_node', 'doc-g', 'r'), "
                     "('o', 'o', 'test_node', 'doc-g', 'missing'), ('o1', 'o1', 'test_node', 'doc-g', 'o'), "
                     "('x', 'x', 'test_node', 'gone-doc', NULL)"));
    // k1 lies in another table than its host k, so reachability has to be followed across tables.
    ASSERT_TRUE(exec("INSERT INTO test_child_nodes (id, name, type, document_id, host_node_id) VALUES "
                     "('k1', 'k1', 'test_child_node', 'doc-g', 'k')"));
    ASSERT_TRUE(exec("INSERT INTO document_referenced_assets (document_id, asset_hash) VALUES ('gone-doc', 'ab')"));
    TestSupport::TraceCapture trace;
    store->deleteUnreferencedNodes();
    drain();
    EXPECT_EQ(column("SELECT id FROM nodes ORDER BY id"), (QStringList{"k", "k1", "r"}));
    EXPECT_EQ(column("SELECT count(*) FROM document_referenced_assets"), QStringList{"0"});
    EXPECT_NE(trace.text().indexOf("Deleted 3 unreferenced nodes"), -1);
}

TEST_F(DocumentStoragePSQLListingTest, AssetCollectionRemovesOnlyUnreferencedAssets)
{
    Ferrow::TemporaryDir files;
    host->setAssets(AssetStorage::create(files.path(), connection));
    QByteArray inNode, inList, unused;
    // The three assets differ in what refers to them: a node's picture column, a document's stored
    // list, and nothing.
    for (auto [data, hash] : {std::pair{"in a node", &inNode}, std::pair{"in a list", &inList}, std::pair{"unused", &unused}})
        *hash = host->assets->importData(QByteArray(data), QStringLiteral("f.bin")).get()->publicHash;
    // The picture value short is no hash of a stored asset; the collection has to get past it.
    ASSERT_TRUE(exec(QString::fromLatin1("INSERT INTO test_nodes (id, name, type, document_id, picture) VALUES "
                                         "('p', 'p', 'test_node', 'doc', '%1'), ('q', 'q', 'test_node', 'doc', 'short')")
                         .arg(QString::fromLatin1(inNode.toHex()))));
    store->persistReferencedAssets("other", {inList.toHex()});
    // While the host is not started, runGc must remove nothing, so all three assets are still
    // there after it.
    host->started = false;
    store->runGc();
    drain();
    EXPECT_EQ(host->assets->allPublicHashes().size(), 3u);

    host->started = true;
    // A writer that has just fulfilled its import may hold its item a moment longer, and the store keeps
    // a held item for the next run: the collection runs again until the unused asset has gone.
    std::unordered_set<QByteArray> left;
    // 200 runs with 25 ms between them give up after about five seconds; the check after the loop
    // then shows what is left.
    for (int run = 0; run < 200; ++run) {
        // runGcImpl is called directly and onWorker returns after it, so the hashes read next show
        // the result of this run.
        onWorker(*connection, [this] { store->runGcImpl(); });
        left = host->assets->allPublicHashes();
        if (!left.count(unused))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(left, (std::unordered_set<QByteArray>{inNode, inList}));
    std::lock_guard<std::mutex> lock(host->mutex);
    // Mipmaps must go with the asset they belong to, and those of the two kept assets must stay.
    EXPECT_EQ(host->mipmapsDeleted, std::unordered_set<QByteArray>{unused});
}

} // namespace

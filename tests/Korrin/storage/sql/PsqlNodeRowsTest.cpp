/*
 * Checks the two ways PsqlNodeRows deletes nodes: a whole subtree by the id of its top node, and a
 * collection of the nodes that no document's root_node_id leads to. Trees are built row by row
 * with addNode, whose third argument is the host's id, and are spread over three tables. Selecting
 * from nodes returns the rows of all three, so each test compares the ids that remain.
 */
#include "NodeTablesFixture.h"
#include "support/TraceCapture.h"

#include "storage/sql/PsqlNodeRows.h"

#include <stdexcept>

using namespace Korrin;

namespace {

class PsqlNodeRowsTest : public NodeTablesFixture {
protected:
    // The order makes the list comparable, and an id stored in two tables appears twice.
    QStringList ids() { return column(QStringLiteral("SELECT id FROM nodes ORDER BY id")); }

    void collect()
    {
        onWorker(*connection, [&] { PsqlNodeRows::deleteUnreferencedNodes(*connection); });
    }
};

TEST_F(PsqlNodeRowsTest, DeletingASubtreeReachesStoredRowsOfEveryTypeAndKeepsTheRest)
{
    // Below root are a and b; a hosts a1 and a2, and a1 hosts a1x. Deleting a must take four rows
    // out of three tables.
    ASSERT_TRUE(addNode("test_nodes", "root", ""));
    ASSERT_TRUE(addNode("test_nodes", "a", "root"));
    ASSERT_TRUE(addNode("test_child_nodes", "a1", "a"));
    ASSERT_TRUE(addNode("nodes", "a1x", "a1"));
    ASSERT_TRUE(addNode("test_child_nodes", "a2", "a"));
    ASSERT_TRUE(addNode("test_nodes", "b", "root"));
    onWorker(*connection, [&] { PsqlNodeRows::deleteSubtree(*connection, "a"); });
    EXPECT_EQ(ids(), (QStringList{"b", "root"}));
}

TEST_F(PsqlNodeRowsTest, ADeepChainIsDeletedWithoutRecursion)
{
    QString host;
    // Each node is hosted by the one before it, so n0 to n2999 form a single chain of 3000 levels.
    for (int i = 0; i < 3000; ++i) {
        const QString id = QStringLiteral("n%1").arg(i);
        ASSERT_TRUE(addNode("nodes", id, host));
        host = id;
    }
    onWorker(*connection, [&] { PsqlNodeRows::deleteSubtree(*connection, "n0"); });
    EXPECT_TRUE(ids().isEmpty());
}

TEST_F(PsqlNodeRowsTest, CollectionKeepsEveryNodeBelowADocumentRoot)
{
    ASSERT_TRUE(exec("INSERT INTO documents (id, name, type, state, root_node_id) VALUES ('doc', 'd', 't', 's', 'r')"));
    // No document 'gone' exists, so collection must also drop its rows from the side tables while
    // keeping those of 'doc'.
    ASSERT_TRUE(exec("INSERT INTO document_passwords (document_id) VALUES ('doc'), ('gone')"));
    ASSERT_TRUE(exec("INSERT INTO document_referenced_assets (document_id, asset_hash) VALUES ('doc', 'h'), ('gone', 'h')"));
    ASSERT_TRUE(exec("INSERT INTO document_password_changes (document_id) VALUES ('doc'), ('gone')"));
    ASSERT_TRUE(exec("INSERT INTO document_auxiliary_assets (document_id, asset_hash, role) VALUES ('gone', 'h', 'p')"));
    // The root names a host that does not exist. It is still kept, because a document points to
    // it.
    ASSERT_TRUE(addNode("test_nodes", "r", "elsewhere"));
    ASSERT_TRUE(addNode("test_child_nodes", "c", "r"));
    ASSERT_TRUE(addNode("nodes", "it's", "c"));
    TestSupport::TraceCapture trace;
    collect();
    EXPECT_EQ(ids(), (QStringList{"c", "it's", "r"}));
    EXPECT_EQ(trace.count("unreferenced nodes"), 0);
    for (const char* table : {"document_passwords", "document_referenced_assets", "document_password_changes",
                              "document_auxiliary_assets"}) {
        SCOPED_TRACE(table);
        // The auxiliary table was given only a row for 'gone', so it ends up empty.
        EXPECT_EQ(column(QStringLiteral("SELECT document_id FROM %1").arg(table)),
                  qstrcmp(table, "document_auxiliary_assets") == 0 ? QStringList() : QStringList{"doc"});
    }
}

TEST_F(PsqlNodeRowsTest, CollectionDeletesDetachedSubtreesCyclesAndTheNodesOfMissingRoots)
{
    // One root exists, one names an absent node and one is NULL. The NULL matters because in SQL a
    // NOT IN over a list holding NULL is never true, which would leave every orphan in place.
    ASSERT_TRUE(exec("INSERT INTO documents (id, name, type, state, root_node_id) VALUES "
                     "('doc', 'd', 't', 's', 'r'), ('lost', 'l', 't', 's', 'absent'), ('none', 'n', 't', 's', NULL)"));
    ASSERT_TRUE(addNode("nodes", "r", ""));
    ASSERT_TRUE(addNode("test_nodes", "orphan", "missing"));
    ASSERT_TRUE(addNode("test_nodes", "o1", "orphan"));
    ASSERT_TRUE(addNode("test_child_nodes", "o2", "orphan"));
    // These two nodes host each other, so both have an existing host and only the lack of a path
    // from a root gives them away. With orphan, o1 and o2 they make the five deletions in the
    // message.
    ASSERT_TRUE(addNode("nodes", "x'\"; DROP TABLE nodes; --", "y"));
    ASSERT_TRUE(addNode("nodes", "y", "x'\"; DROP TABLE nodes; --"));
    TestSupport::TraceCapture trace;
    collect();
    EXPECT_EQ(ids(), (QStringList{"r"}));
    EXPECT_EQ(trace.count("DocumentStoragePSQL::deleteUnreferencedNodes # Deleted 5 unreferenced nodes"), 1)
        << trace.text().constData();
}

TEST_F(PsqlNodeRowsTest, AnIdWithOneReachableRowIsKept)
{
    ASSERT_TRUE(exec("INSERT INTO documents (id, name, type, state, root_node_id) VALUES ('doc', 'd', 't', 's', 'r')"));
    ASSERT_TRUE(addNode("nodes", "r", ""));
    // The same id is stored twice, once detached and once under r. Being reached through either
    // row keeps both, and the node below them.
    ASSERT_TRUE(addNode("test_nodes", "twice", "missing"));
    ASSERT_TRUE(addNode("test_child_nodes", "twice", "r"));
    ASSERT_TRUE(addNode("nodes", "below", "twice"));
    collect();
    EXPECT_EQ(ids(), (QStringList{"below", "r", "twice", "twice"}));
}

TEST_F(PsqlNodeRowsTest, AFailedListingThrowsAndDeletesNothing)
{
    ASSERT_TRUE(addNode("nodes", "orphan", "missing"));
    // Without the documents table the roots cannot be read. Taking that failure for an empty list
    // would make every node look unreferenced and delete it.
    ASSERT_TRUE(exec("ALTER TABLE documents RENAME TO documents_away"));
    // The exception is caught inside the function given to onWorker, and its text is handed back
    // as the result.
    const std::string error = onWorker(*connection, [&]() -> std::string {
        try {
            PsqlNodeRows::deleteUnreferencedNodes(*connection);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "nothing thrown";
    });
    EXPECT_EQ(error, "SQL query failed");
    EXPECT_EQ(ids(), (QStringList{"orphan"}));
}

} // namespace

/*
 * Runs the PsqlDocumentRows functions against a PostgreSQL database and checks the outcome by
 * reading the tables back with plain SQL. Writes go through onWorker on the fixture's connection,
 * and column returns a query's result as a string list. Row and password checks join several
 * columns into one string with '|' between them, so a single comparison covers all of them. Where
 * a log message matters, a TraceCapture is opened before the call and its matches are counted
 * afterwards.
 */
#include "NodeTablesFixture.h"
#include "support/TraceCapture.h"

#include "storage/sql/PsqlDocumentRows.h"

using namespace Korrin;

namespace {

class PsqlDocumentRowsTest : public NodeTablesFixture {
protected:
    // The name holds quotes and a semicolon, which would break a statement built by pasting values
    // into its text. The size is above 4294967295, so it survives only if it stays 64 bits wide
    // all the way. Times and passwords stay unset for the tests to fill in. The root id follows
    // from the document id, "d1" giving "d1-root", and the removal test adds its nodes under that
    // id.
    static PsqlDocumentRows::Document document(const QByteArray& id)
    {
        PsqlDocumentRows::Document d;
        d.id = id;
        d.name = QStringLiteral("Plan 'B'; DROP TABLE documents; --");
        d.type = "canvas";
        d.version = 3;
        d.state = QStringLiteral("active_autosave");
        d.size = 5000000000ull;
        d.rootNodeId = id + "-root";
        return d;
    }

    bool insert(const PsqlDocumentRows::Document& d)
    {
        return onWorker(*connection, [&] { return PsqlDocumentRows::insert(*connection, d); });
    }

    QStringList row(const QByteArray& id)
    {
        // concat_ws skips NULL arguments, which would shift the later fields, so NULL times are
        // turned into '-' to hold their place. An empty string keeps its field.
        return column(QStringLiteral("SELECT concat_ws('|', name, type, version, state, coalesce(created::text, '-'), "
                                     "coalesce(modified::text, '-'), size, root_node_id) FROM documents WHERE id = ?"),
                      {QString::fromUtf8(id)});
    }

    QStringList changes(const QByteArray& id)
    {
        // Entries with equal times are ordered by ctid, their physical position in the table. An
        // entry stored without a time drops out of the list and so fails the comparison.
        return column(QStringLiteral("SELECT password_type || ' ' || change_type FROM document_password_changes WHERE "
                                     "document_id = ? AND time IS NOT NULL ORDER BY time, ctid"),
                      {QString::fromUtf8(id)});
    }

    QStringList passwords(const QByteArray& id)
    {
        // No coalesce here: a NULL column would lose its separator, so the five separators in an
        // expected string also show that none of the six columns is NULL.
        return column(QStringLiteral("SELECT concat_ws('|', main_password_scheme, main_password_salt, main_password_hash, "
                                     "access_password_scheme, access_password_salt, access_password_hash) FROM "
                                     "document_passwords WHERE document_id = ?"),
                      {QString::fromUtf8(id)});
    }
};

TEST_F(PsqlDocumentRowsTest, AnInsertStoresEveryValueAsGivenAndNullTimesForUnsetOnes)
{
    EXPECT_TRUE(insert(document("d1")));
    EXPECT_EQ(row("d1"), QStringList{"Plan 'B'; DROP TABLE documents; --|canvas|3|active_autosave|-|-|5000000000|d1-root"});
    PsqlDocumentRows::Document timed = document("d2");
    timed.created = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
    timed.modified = QDateTime(QDate(2026, 7, 8), QTime(9, 10, 11), Qt::UTC);
    // A cleared state has to arrive as an empty string. The expected "3||2026-01-02" has an empty
    // field between version and created; a NULL would give "3|2026-01-02".
    timed.state.clear();
    EXPECT_TRUE(insert(timed));
    EXPECT_EQ(row("d2"), QStringList{"Plan 'B'; DROP TABLE documents; --|canvas|3||2026-01-02 03:04:05.6|2026-07-08 "
                                     "09:10:11|5000000000|d2-root"});
    // With neither password set, the insert writes no password row and logs no change.
    EXPECT_TRUE(passwords("d1").isEmpty());
    EXPECT_TRUE(changes("d1").isEmpty());
}

TEST_F(PsqlDocumentRowsTest, AnInsertOfATakenIdChangesNothing)
{
    ASSERT_TRUE(insert(document("d1")));
    PsqlDocumentRows::Document again = document("d1");
    again.name = QStringLiteral("other");
    // The second document also carries a password, to show that a refused insert leaves the
    // password table alone as well as the documents row.
    again.mainPassword = {"bcrypt", "s", "h"};
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(insert(again));
    EXPECT_EQ(trace.count("DocumentStoragePSQL::addDocumentToStorage # Document d1 already exists"), 1);
    // Selecting without a condition also shows that no second row was added.
    EXPECT_EQ(column("SELECT name FROM documents"), QStringList{"Plan 'B'; DROP TABLE documents; --"});
    EXPECT_TRUE(passwords("d1").isEmpty());
}

TEST_F(PsqlDocumentRowsTest, AnInsertWritesBothPasswordsThatAreSet)
{
    PsqlDocumentRows::Document d = document("d1");
    d.mainPassword = {"bcrypt", "salt'1", "$2a$main"};
    d.accessPassword = {"bcrypt", "salt2", "$2a$access"};
    ASSERT_TRUE(insert(d));
    EXPECT_EQ(passwords("d1"), QStringList{"bcrypt|salt'1|$2a$main|bcrypt|salt2|$2a$access"});
    // One insert logs two changes, the main password first.
    EXPECT_EQ(changes("d1"), (QStringList{"main_password change", "access_password change"}));
}

TEST_F(PsqlDocumentRowsTest, SavingAPasswordChangesOnlyItsColumnsAndAppendsItsChange)
{
    // No document d1 is inserted here, so the first save has to create the password row itself and
    // the later ones update it. Saving an empty password counts as a clear, not as a change.
    onWorker(*connection, [&] {
        PsqlDocumentRows::savePassword(*connection, "d1", {"bcrypt", "s1", "h1"}, AccessPassword);
        PsqlDocumentRows::savePassword(*connection, "d1", {"bcrypt", "s2", "h2"}, MainPassword);
        PsqlDocumentRows::savePassword(*connection, "d1", {}, MainPassword);
        PsqlDocumentRows::savePassword(*connection, "d1", {}, AccessPassword);
    });
    // Clearing both passwords keeps the row, with six empty strings.
    EXPECT_EQ(passwords("d1"), QStringList{"|||||"});
    EXPECT_EQ(changes("d1"), (QStringList{"access_password change", "main_password change", "main_password clear",
                                         "access_password clear"}));
    // Setting the access password leaves the three main columns empty, hence the leading "|||".
    onWorker(*connection, [&] { PsqlDocumentRows::savePassword(*connection, "d1", {"x", "y", "z"}, AccessPassword); });
    EXPECT_EQ(passwords("d1"), QStringList{"|||x|y|z"});
}

TEST_F(PsqlDocumentRowsTest, UpdatesWriteTheirColumnsAndARenameIsLoggedOnlyWhenStored)
{
    ASSERT_TRUE(insert(document("d1")));
    TestSupport::TraceCapture trace;
    // Each call writes its own columns only: type, version and the unset created time must come
    // out as they were inserted.
    onWorker(*connection, [&] {
        PsqlDocumentRows::updateState(*connection, "d1", QStringLiteral("archived"));
        PsqlDocumentRows::updateMetadata(*connection, "d1", 42, QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC));
        PsqlDocumentRows::updateName(*connection, "d1", QStringLiteral("New \"name\""));
        PsqlDocumentRows::updateRootNode(*connection, "d1", "r2");
    });
    EXPECT_EQ(row("d1"), QStringList{"New \"name\"|canvas|3|archived|-|2026-03-04 05:06:00|42|r2"});
    EXPECT_EQ(trace.count("DocumentStoragePSQL::saveDocumentName # d1 Name saved: \"New \"name\"\""), 1);
    // With the column gone the next rename fails in the database, so the count of "Name saved" has
    // to stay at the one from the successful rename.
    ASSERT_TRUE(exec("ALTER TABLE documents RENAME COLUMN name TO title"));
    onWorker(*connection, [&] { PsqlDocumentRows::updateName(*connection, "d1", QStringLiteral("x")); });
    EXPECT_EQ(trace.count("Name saved"), 1);
}

TEST_F(PsqlDocumentRowsTest, RemovingADocumentDeletesItsRowTreeAndSideRowsOnly)
{
    ASSERT_TRUE(insert(document("d1")));
    ASSERT_TRUE(insert(document("d2")));
    // The child sits in a different table from its root, so removal has to follow the tree across
    // tables. Selecting from nodes also returns the rows added to test_nodes and test_child_nodes.
    ASSERT_TRUE(addNode("test_nodes", "d1-root", "", "d1"));
    ASSERT_TRUE(addNode("test_child_nodes", "c", "d1-root", "d1"));
    ASSERT_TRUE(addNode("test_nodes", "d2-root", "", "d2"));
    // Both documents get a row in each of the four side tables, so a delete that lacks the
    // document condition would show up as a missing d2.
    for (const char* id : {"d1", "d2"}) {
        ASSERT_TRUE(exec("INSERT INTO document_referenced_assets (document_id, asset_hash) VALUES (?, 'h')", {id}));
        ASSERT_TRUE(exec("INSERT INTO document_auxiliary_assets (document_id, asset_hash, role) VALUES (?, 'h', 'p')", {id}));
        onWorker(*connection, [&] { PsqlDocumentRows::savePassword(*connection, id, {"s", "a", "h"}, MainPassword); });
    }
    onWorker(*connection, [&] { PsqlDocumentRows::remove(*connection, "d1"); });
    EXPECT_EQ(column("SELECT id FROM documents"), QStringList{"d2"});
    EXPECT_EQ(column("SELECT id FROM nodes"), QStringList{"d2-root"});
    for (const char* table : {"document_referenced_assets", "document_auxiliary_assets", "document_passwords",
                              "document_password_changes"}) {
        SCOPED_TRACE(table);
        // DISTINCT folds repeated rows of d2 into one. An emptied table would give an empty list
        // and fail too.
        EXPECT_EQ(column(QStringLiteral("SELECT DISTINCT document_id FROM %1").arg(table)), QStringList{"d2"});
    }
    // Removing an unknown id must leave the remaining document in place.
    onWorker(*connection, [&] { PsqlDocumentRows::remove(*connection, "no such document"); });
    EXPECT_EQ(column("SELECT id FROM documents"), QStringList{"d2"});
}

TEST_F(PsqlDocumentRowsTest, ClearingEmptiesDocumentsAndEveryNodeTable)
{
    ASSERT_TRUE(insert(document("d1")));
    // Neither node hangs below d1-root, so clearing cannot rely on walking down from the document
    // roots.
    ASSERT_TRUE(addNode("test_child_nodes", "c", "", "d1"));
    ASSERT_TRUE(addNode("nodes", "n", "", "d1"));
    onWorker(*connection, [&] { PsqlDocumentRows::clear(*connection); });
    EXPECT_TRUE(column("SELECT id FROM documents").isEmpty());
    EXPECT_TRUE(column("SELECT id FROM nodes").isEmpty());
}

} // namespace

/*
 * Tests the cache of prepared statements against an in-memory SQLite database. The fixture opens
 * one named connection, creates a nodes table and puts the cache on top; the tests ask the cache
 * for a statement by its text, bind values, run it with execSql and read the rows back. Failed
 * preparations are counted in the trace output, which a test captures before it sends the bad
 * text.
 */
#include "support/TraceCapture.h"

#include "sql/PreparedSqlQueries.h"
#include "sql/SqlHelpers.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

class PreparedSqlQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The in-memory database ends with this connection, so a test starts with an empty table.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepared"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(
            QStringLiteral("CREATE TABLE nodes (id TEXT, host_node_id TEXT, \"größe\" TEXT)")));
        queries = std::make_unique<PreparedSqlQueries>(db);
    }
    void TearDown() override
    {
        // The cached queries must go before their connection closes, and the last QSqlDatabase
        // copy before removeDatabase(), or Qt warns that the connection is still in use.
        queries.reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("prepared"));
    }
    QSqlDatabase db;
    std::unique_ptr<PreparedSqlQueries> queries;
};

TEST_F(PreparedSqlQueriesTest, OneStatementPerExactText)
{
    QSqlQuery* a = queries->query("SELECT id FROM nodes");
    EXPECT_EQ(queries->query("SELECT id FROM nodes"), a);
    // The trailing blank makes it another key: texts are compared as they are, not trimmed.
    QSqlQuery* b = queries->query("SELECT id FROM nodes ");
    EXPECT_NE(b, a);
    EXPECT_EQ(queries->query("SELECT id FROM nodes "), b);
    EXPECT_TRUE(a->isForwardOnly());
}

TEST_F(PreparedSqlQueriesTest, AFailedPreparationIsReportedOnceAndItsStatementStaysUnusable)
{
    TestSupport::TraceCapture trace;
    const QByteArray bad = "SELEKT nothing FROM nowhere";
    QSqlQuery* q = queries->query(bad);
    // Asking again and preparing again with the same bad text must add no second message to the
    // trace.
    EXPECT_EQ(queries->query(bad), q);
    EXPECT_FALSE(queries->prepareOrReport(*q, bad));
    EXPECT_FALSE(execSql(*q, "f", 1, "g"));
    EXPECT_EQ(trace.count("PreparedSqlQueries # Failed to prepare SQL query 'SELEKT nothing FROM nowhere': "), 1);
}

TEST_F(PreparedSqlQueriesTest, NodeStatementsFindAndDeleteChildren)
{
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("INSERT INTO nodes (id, host_node_id) VALUES ('c1', 'p'), "
                                                  "('c2', 'p'), ('x', 'other')")));
    QSqlQuery* select = queries->selectIdFromNodes();
    EXPECT_EQ(queries->selectIdFromNodes(), select);
    select->bindValue(QStringLiteral(":id"), QStringLiteral("p"));
    ASSERT_TRUE(execSql(*select, "f", 1, "g"));
    QStringList children;
    while (select->next())
        children.append(select->value(0).toString());
    // Sorted so that the test relies on no row order.
    children.sort();
    EXPECT_EQ(children, (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));

    QSqlQuery* del = queries->deleteFromNodes();
    del->bindValue(QStringLiteral(":id"), QStringLiteral("c1"));
    ASSERT_TRUE(execSql(*del, "f", 1, "g"));
    QSqlQuery count(db);
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM nodes")));
    ASSERT_TRUE(count.next());
    // Three rows less c1. A delete by host_node_id would match nothing for c1 and leave 3.
    EXPECT_EQ(count.value(0).toInt(), 2);
}

TEST_F(PreparedSqlQueriesTest, NonAsciiQuotedColumnNamesReachTheDatabaseAsWritten)
{
    QSqlQuery* insert = queries->query("INSERT INTO nodes (id, \"größe\") VALUES (:id, :v)");
    insert->bindValue(QStringLiteral(":id"), QStringLiteral("n"));
    insert->bindValue(QStringLiteral(":v"), QStringLiteral("groß"));
    ASSERT_TRUE(execSql(*insert, "f", 1, "g"));
    QSqlQuery* read = queries->query("SELECT \"größe\" FROM nodes WHERE id = :id");
    read->bindValue(QStringLiteral(":id"), QStringLiteral("n"));
    ASSERT_TRUE(execSql(*read, "f", 1, "g"));
    ASSERT_TRUE(read->next());
    // SQLite can take an unknown double-quoted name in a SELECT as a string, so the value, not the
    // success of the query, shows that the column was found.
    EXPECT_EQ(read->value(0).toString(), QStringLiteral("groß"));
}

TEST_F(PreparedSqlQueriesTest, ClearDropsStatementsAndForgetsReportedTexts)
{
    TestSupport::TraceCapture trace;
    queries->query("SELEKT 1");
    queries->clear();
    queries->query("SELEKT 1");
    // Without clear() the second request would stay silent and the count would be 1.
    EXPECT_EQ(trace.count("Failed to prepare SQL query 'SELEKT 1'"), 2);
}

} // namespace

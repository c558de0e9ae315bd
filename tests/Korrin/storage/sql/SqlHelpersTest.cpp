#include "NodeTablesFixture.h"
#include "support/TraceCapture.h"

#include "sql/PsqlRowStream.h"
#include "sql/SqlHelpers.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>

using namespace Korrin;

namespace {

struct StatementCase {
    const char* name;
    SqlColumnValues values;
    const char* insert;
    const char* update; // null: the update throws
};

// Test names and listings show the case by its name.
void PrintTo(const StatementCase& c, std::ostream* os)
{
    *os << c.name;
}

class SqlStatementParts : public ::testing::TestWithParam<StatementCase> {};

TEST_P(SqlStatementParts, InsertAndUpdatePartsNameEveryColumnOnceWithPositionalPlaceholders)
{
    const StatementCase& c = GetParam();
    EXPECT_EQ(sqlInsertValues(c.values), QByteArray(c.insert));
    if (c.update) {
        EXPECT_EQ(sqlUpdateValues(c.values), QByteArray(c.update));
    } else {
        try {
            sqlUpdateValues(c.values);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Need to have at least one value to update");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlStatementParts,
    ::testing::Values(StatementCase{"NoPairs", {}, "DEFAULT VALUES", nullptr},
                      StatementCase{"OnePair", {{"name", QStringLiteral("a")}}, "(name) VALUES (?)", "name = ?"},
                      StatementCase{"TwoPairs", {{"name", QStringLiteral("a")}, {"email", QStringLiteral("b")}},
                                    "(name, email) VALUES (?, ?)", "name = ?, email = ?"},
                      StatementCase{"ThreePairs", {{"a", 1}, {"b", 2}, {"c", 3}}, "(a, b, c) VALUES (?, ?, ?)",
                                    "a = ?, b = ?, c = ?"}),
    [](const ::testing::TestParamInfo<StatementCase>& info) { return std::string(info.param.name); });

TEST(SqlIdentifier, QuotesAndDoublesInnerQuotes)
{
    EXPECT_EQ(sqlIdentifier(QStringLiteral("qv_brevia")), QStringLiteral("\"qv_brevia\""));
    EXPECT_EQ(sqlIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(sqlIdentifier(QStringLiteral("x\"; DROP SCHEMA y; --")),
              QStringLiteral("\"x\"\"; DROP SCHEMA y; --\""));
}

class SqliteMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("helpers"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
    }
    void TearDown() override
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("helpers"));
    }
    QSqlDatabase db;
};

TEST_F(SqliteMemory, ExecSqlLogsOneLineWithCallerSqlAndDriverError)
{
    TestSupport::TraceCapture trace;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM missing_table"));
    EXPECT_FALSE(execSql(query, "SomeFile.cpp", 42, "someOperation"));
    const std::vector<QByteArray> lines = trace.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith("SomeFile.cpp:42 [someOperation] # Failed to execute SQL query "
                                    "'SELECT * FROM missing_table': "))
        << lines[0].constData();
    EXPECT_TRUE(lines[0].contains("missing_table")) << lines[0].constData();
}

TEST_F(SqliteMemory, ExecSqlOfAGoodStatementIsSilentAndTrue)
{
    TestSupport::TraceCapture trace;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1"));
    EXPECT_TRUE(execSql(query, "f", 1, "g"));
    EXPECT_TRUE(printSqlErrors(query, "f", 1, "g"));
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(SqliteMemory, BoundInsertAndUpdateKeepQuotesAndSqlTextAsData)
{
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE users (name TEXT, email TEXT)")));
    const SqlColumnValues insert{{"name", QStringLiteral("O'Brien \"x\"")},
                                 {"email", QStringLiteral("'); DROP TABLE users; --")}};
    QSqlQuery query(db);
    ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO users ") + QString::fromUtf8(sqlInsertValues(insert))));
    sqlBind(query, insert);
    ASSERT_TRUE(execSql(query, "f", 1, "g"));

    const SqlColumnValues update{{"email", QStringLiteral("new ' value")}};
    QSqlQuery change(db);
    ASSERT_TRUE(change.prepare(QStringLiteral("UPDATE users SET ") + QString::fromUtf8(sqlUpdateValues(update))
                               + QStringLiteral(" WHERE name = ?")));
    sqlBind(change, update);
    change.addBindValue(QStringLiteral("O'Brien \"x\""));
    ASSERT_TRUE(execSql(change, "f", 1, "g"));

    QSqlQuery read(db);
    ASSERT_TRUE(read.exec(QStringLiteral("SELECT name, email FROM users")));
    ASSERT_TRUE(read.next());
    EXPECT_EQ(read.value(0).toString(), QStringLiteral("O'Brien \"x\""));
    EXPECT_EQ(read.value(1).toString(), QStringLiteral("new ' value"));
    EXPECT_FALSE(read.next());
}

// A PostgreSQL failure is one log entry on one line, its DETAIL and the driver's "QPSQL:" part
// included, whether a Qt statement, the write pipeline or a row stream met it.
class SqlErrorLogLine : public NodeTablesFixture {};

TEST_F(SqlErrorLogLine, APostgresErrorOfSeveralLinesIsLoggedOnOne)
{
    ASSERT_TRUE(exec(QStringLiteral("CREATE TABLE once (id text PRIMARY KEY)")));
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO once (id) VALUES ('dup')")));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(onWorker(*connection, [&] {
        QSqlQuery query(connection->database());
        query.prepare(QStringLiteral("INSERT INTO once (id)\n    VALUES (?)"));
        query.addBindValue(QStringLiteral("dup"));
        return execSql(query, "SomeFile.cpp", 7, "insertTwice");
    }));
    connection->addWrite({"INSERT INTO once (id) VALUES (?)", {QStringLiteral("dup")}, {}, {}});
    EXPECT_FALSE(onWorker(*connection, [&] {
        PsqlRowStream rows(*connection, "SELECT id\nFROM no_such_table", {}, "RowStreamCaller");
        return rows.next();
    }));
    const std::vector<std::vector<QByteArray>> expected{
        {"SomeFile.cpp:7 [insertTwice] # Failed to execute SQL query 'INSERT INTO once (id) VALUES (?)': ERROR:",
         "DETAIL:", "QPSQL:"},
        {"PsqlWritePipeline # Failed to execute SQL query", "ERROR:", "DETAIL:"},
        {"RowStreamCaller # Failed to execute SQL query 'SELECT id FROM no_such_table': ERROR:", "LINE 2:"},
    };
    const std::vector<QByteArray> errors = trace.lines(Ferrow::Trace::Error);
    ASSERT_EQ(errors.size(), expected.size()) << trace.text().constData();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FALSE(errors[i].contains('\n')) << errors[i].constData();
        for (const QByteArray& part : expected[i])
            EXPECT_TRUE(errors[i].contains(part)) << part.constData() << " in " << errors[i].constData();
    }
}

} // namespace

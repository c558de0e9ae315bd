/*
 * Drives PsqlConnection and SqlSchemaCleaner into failures and checks the result of init(), the
 * raises of the failed event and the lines in the trace. A login refused by the server ends the
 * start at once, an unreachable port is retried until a limit or a stop request, and a session
 * lost later fails its statements but not the connection. The cleaner tests build the core schema
 * first where they need one, then look at the catalog through the test database's own queries.
 */
#include "support/PgTestDatabase.h"
#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"
#include "sql/SqlSchemaCleaner.h"

#include <QSqlQuery>
#include <QTcpServer>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Korrin;
using namespace std::chrono_literals;

namespace {

// Counts the raises of a connection's failed event.
struct FailedCounter {
    explicit FailedCounter(SqlConnection& connection)
    {
        // The listener holds this, so the counter must stay where it was made. The count is atomic
        // so that another thread may raise the event.
        connection.failed.addListener(owner, [this] { ++count; });
    }
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::atomic<int> count{0};
};

// A TCP port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    // Port 0 lets the system pick a free port; the server gives it up when it goes out of scope,
    // after the number is read.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class PsqlConnectionFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
    }
    std::unique_ptr<PgTestDatabase> db;
    Ferrow::TemporaryDir assets;
};

struct RefusedCase {
    const char* name;
    void (*change)(SqlSettings&);
    // Part of the driver's message, expected in the trace exactly once.
    const char* driverText;
};

// Test names and listings show the case by its name.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedLogins : public PsqlConnectionFailureTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLogins, FailTheStartAfterOneAttemptAndRaiseFailedOnce)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    FailedCounter failed(connection);
    SqlSettings settings = db->settings();
    GetParam().change(settings);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.init(settings, {coreServerMigrationsPsql(assets.path())}));
    // The bound catches a wait for further attempts even if no retry were traced.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    EXPECT_FALSE(connection.hasConnection());
    connection.stop();
    EXPECT_EQ(failed.count.load(), 1);
    EXPECT_EQ(trace.count("Could not connect to database: "), 1);
    EXPECT_EQ(trace.count(GetParam().driverText), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("Retrying database connection"), 0);
}

// The password cases need a server that asks for one; with trust authentication these logins would
// succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLogins,
    ::testing::Values(RefusedCase{"WrongPassword", [](SqlSettings& s) { s.setSqlPassword(QStringLiteral("wrong")); },
                                  "password authentication failed"},
                      RefusedCase{"NoPassword", [](SqlSettings& s) { s.setSqlPassword(QString()); },
                                  "no password supplied"},
                      RefusedCase{"MissingDatabase",
                                  [](SqlSettings& s) { s.setSqlDatabaseName(QStringLiteral("no_such_database")); },
                                  "does not exist"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(PsqlConnectionFailureTest, AnUnreachableServerIsRetriedUntilTheTimeLimit)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    // 50 ms between attempts and 400 ms in total leave room for the three attempts asked for
    // below.
    connection.setConnectRetryTiming(50ms, 400ms);
    SqlSettings settings = db->settings();
    settings.setSqlPort(closedPort());
    EXPECT_FALSE(connection.init(settings, {}));
    const int attempts = trace.count("Could not connect to database: ");
    EXPECT_GE(attempts, 3);
    // The last failed attempt ends the start without announcing a retry: 5 attempts leave 4 such
    // lines.
    EXPECT_EQ(trace.count("Retrying database connection"), attempts - 1);
}

TEST_F(PsqlConnectionFailureTest, AStopRequestEndsTheRetriesAtTheNextFailedAttempt)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    // The limit of 600 s lies far beyond the 30 s checked below, so it cannot be what ends the
    // start in time.
    connection.setConnectRetryTiming(100ms, 600s);
    SqlSettings settings = db->settings();
    settings.setSqlPort(closedPort());
    // init() blocks this thread, so the stop comes from a second one, started first, which waits
    // until the trace shows a retry. It must be joined before the trace and the connection go
    // away, as it uses both by reference.
    std::thread stopper([&] {
        if (trace.waitFor("Retrying database connection", 30000))
            connection.stopAsync();
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.init(settings, {}));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_GE(trace.count("Retrying database connection"), 1);
}

TEST_F(PsqlConnectionFailureTest, ALostServerConnectionLaterFailsStatementsButTheConnectionStaysUp)
{
    PsqlConnection connection;
    FailedCounter failed(connection);
    ASSERT_TRUE(connection.init(db->settings(), {coreServerMigrationsPsql(assets.path())}));
    ASSERT_TRUE(onWorker(connection, [&] {
        QSqlQuery* q = connection.queries().query("SELECT count(*) FROM documents");
        return execSql(*q, __FILE_NAME__, __LINE__, "before");
    }));
    // One session is expected, that of the connection under test; another count would mean that
    // something else is connected.
    ASSERT_EQ(db->terminateOtherConnections(), 1);

    TestSupport::TraceCapture trace;
    EXPECT_FALSE(onWorker(connection, [&] {
        QSqlQuery* q = connection.queries().query("SELECT count(*) FROM documents");
        // Fixed location arguments give the trace line a beginning that does not move with the
        // code.
        return execSql(*q, "PsqlConnectionFailureTest.cpp", 7, "after");
    }));
    EXPECT_EQ(trace.count("PsqlConnectionFailureTest.cpp:7 [after] # Failed to execute SQL query "
                          "'SELECT count(*) FROM documents': "),
              1);
    EXPECT_TRUE(connection.hasConnection());
    connection.stop();
    EXPECT_EQ(failed.count.load(), 0);
}

TEST_F(PsqlConnectionFailureTest, TheCleanerDropsOrRecreatesTheSchema)
{
    for (const auto mode : {SqlSchemaCleaner::Mode::Drop, SqlSchemaCleaner::Mode::Recreate}) {
        SCOPED_TRACE(static_cast<int>(mode));
        {
            // Fills the schema again in each round, as the Drop round has removed it.
            PsqlConnection connection;
            ASSERT_TRUE(connection.init(db->settings(), {coreServerMigrationsPsql(assets.path())}));
        }
        TestSupport::TraceCapture trace;
        SqlSchemaCleaner cleaner(mode);
        EXPECT_TRUE(cleaner.init(db->settings(), {}));
        EXPECT_TRUE(cleaner.wait(30000)); // its thread ends by itself
        const bool recreate = mode == SqlSchemaCleaner::Mode::Recreate;
        EXPECT_EQ(trace.count(recreate ? "Recreating schema qv_brevia" : "Dropping schema qv_brevia"), 1);
        // Both modes lose the tables: Drop leaves 0 schemas, Recreate 1 schema with 0 tables.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname = 'qv_brevia'")).toInt(),
                  recreate ? 1 : 0);
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'qv_brevia'")).toInt(),
                  0);
    }
}

TEST_F(PsqlConnectionFailureTest, TheCleanerOfAMissingSchemaSucceeds)
{
    SqlSchemaCleaner cleaner(SqlSchemaCleaner::Mode::Drop);
    // The schema is dropped with IF EXISTS, so a missing one is no error to the server.
    EXPECT_TRUE(cleaner.init(db->settings(QStringLiteral("never_created")), {}));
}

TEST_F(PsqlConnectionFailureTest, TheCleanerFailsWhenTheSchemaCannotBeDropped)
{
    {
        PsqlConnection connection;
        ASSERT_TRUE(connection.init(db->settings(), {coreServerMigrationsPsql(assets.path())}));
    }
    // Roles belong to the whole server, not to one database, so the database name keeps this one
    // apart from those of other tests. As it neither owns the schema nor is a superuser, it may
    // not drop it.
    const QString role = QStringLiteral("not_owner_") + db->name();
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'pw'").arg(role)));
    SqlSettings settings = db->settings();
    settings.setSqlUserName(role);
    settings.setSqlPassword(QStringLiteral("pw"));
    TestSupport::TraceCapture trace;
    {
        SqlSchemaCleaner cleaner(SqlSchemaCleaner::Mode::Recreate);
        FailedCounter failed(cleaner);
        EXPECT_FALSE(cleaner.init(settings, {}));
        cleaner.stop();
        EXPECT_EQ(failed.count.load(), 1);
    }
    EXPECT_EQ(trace.count("Failed to execute SQL query 'DROP SCHEMA IF EXISTS \"qv_brevia\" CASCADE;'"), 1);
    // The 17 core tables, as many as kCoreTables in PsqlConnectionTest.cpp lists; a new core table
    // changes both.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'qv_brevia'")).toInt(), 17);
    // Needs no DROP OWNED first, since the role owns nothing and was granted nothing.
    EXPECT_TRUE(db->exec(QStringLiteral("DROP ROLE %1").arg(role)));
}

} // namespace

#include "PgPrivateCluster.h"
#include "support/PgTestDatabase.h"
#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace Korrin;
using namespace std::chrono_literals;

namespace {

// A connection to a private cluster whose server the test stops and starts. The table lives in
// the connection's schema, so a write after a reconnection also proves the search path is back.
class PsqlReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        cluster = std::make_unique<PgPrivateCluster>();
        ASSERT_TRUE(cluster->isRunning());
        connection.setConnectRetryTiming(50ms, 60s);
    }

    bool start()
    {
        if (!connection.init(cluster->settings(), {}))
            return false;
        return onWorker(connection, [this] {
            QSqlQuery query(connection.database());
            return query.exec(QStringLiteral("CREATE TABLE writes (n integer)"));
        });
    }

    // Queues one insert through the statement cache; counts whether it was stored.
    void write(int n)
    {
        connection.add([this, n] {
            QSqlQuery* query = connection.queries().query("INSERT INTO writes (n) VALUES (?)");
            query->bindValue(0, n);
            ++(execSql(*query, "PsqlReconnectTest", __LINE__, "write") ? stored : failed);
        });
    }

    // The same insert through the write pipeline, whose named statements live in the session.
    void pipelinedWrite(int n)
    {
        connection.addWrite({"INSERT INTO writes (n) VALUES (?)", {n}, {}, [this](bool ok) { ++(ok ? stored : failed); }});
    }

    int storedRows()
    {
        return onWorker(connection, [this] {
            QSqlQuery query(connection.database());
            if (!query.exec(QStringLiteral("SELECT count(*) FROM writes")) || !query.next())
                return -1;
            return query.value(0).toInt();
        });
    }

    std::unique_ptr<PgPrivateCluster> cluster;
    PsqlConnection connection;
    std::atomic<int> stored{0};
    std::atomic<int> failed{0};
};

TEST_F(PsqlReconnectTest, ARestartWhileIdleIsRecoveredBeforeTheNextWrite)
{
    ASSERT_TRUE(start());
    write(1);
    pipelinedWrite(11);
    EXPECT_EQ(storedRows(), 2);
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(cluster->pause());
    ASSERT_TRUE(trace.waitFor("Lost the connection to the database; reconnecting", 30000)) << trace.text().constData();
    ASSERT_TRUE(cluster->resume());
    ASSERT_TRUE(trace.waitFor("Reconnected to the database", 30000)) << trace.text().constData();
    for (int n = 2; n <= 10; ++n)
        write(n);
    pipelinedWrite(12);
    EXPECT_EQ(storedRows(), 12);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(trace.count("Failed to execute SQL query"), 0) << trace.text().constData();
    EXPECT_TRUE(connection.hasConnection());
}

TEST_F(PsqlReconnectTest, WritesDuringARestartAreStoredOrReportedAndLaterOnesAreStored)
{
    ASSERT_TRUE(start());
    TestSupport::TraceCapture trace;
    int n = 0;
    for (; n < 200; ++n)
        write(n);
    ASSERT_TRUE(cluster->pause());
    // Queued while the server is down: they wait for the reconnection or fail with a log line.
    for (; n < 400; ++n)
        write(n);
    ASSERT_TRUE(trace.waitFor("Lost the connection to the database; reconnecting", 30000)) << trace.text().constData();
    ASSERT_TRUE(cluster->resume());
    ASSERT_TRUE(trace.waitFor("Reconnected to the database", 30000)) << trace.text().constData();
    ASSERT_GE(storedRows(), 0);
    const int failedBefore = failed.load();
    for (; n < 600; ++n)
        write(n);
    const int rows = storedRows();
    EXPECT_EQ(rows, stored.load());
    EXPECT_EQ(stored.load() + failed.load(), 600);
    // Only the statements that met the ending session fail (libpq may notice the end only at the
    // second), each with its log line.
    EXPECT_LE(failed.load(), 2);
    EXPECT_EQ(failed.load(), failedBefore);
    EXPECT_EQ(trace.count("PsqlReconnectTest:"), failed.load()) << trace.text().constData();
    EXPECT_EQ(trace.count("Reconnected to the database"), 1);
}

TEST_F(PsqlReconnectTest, AfterTheRetriesGiveUpWritesFailUntilTheServerIsBack)
{
    connection.setConnectRetryTiming(50ms, 200ms);
    ASSERT_TRUE(start());
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(cluster->pause());
    ASSERT_TRUE(trace.waitFor("Could not reconnect to the database", 30000)) << trace.text().constData();
    write(1);
    EXPECT_EQ(onWorker(connection, [] { return 0; }), 0);
    EXPECT_EQ(failed.load(), 1);
    ASSERT_TRUE(cluster->resume());
    ASSERT_TRUE(trace.waitFor("Reconnected to the database", 30000)) << trace.text().constData();
    write(2);
    EXPECT_EQ(storedRows(), 1);
    EXPECT_EQ(stored.load(), 1);
}

} // namespace

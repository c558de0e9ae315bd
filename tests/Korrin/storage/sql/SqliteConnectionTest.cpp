#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "futures/BrokenPromise.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/DBMigrationCore.h"
#include "sql/SqliteConnection.h"

#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace Korrin;

namespace {

class SqliteConnectionTest : public ::testing::Test {
protected:
    QString file(const QString& name = QStringLiteral("users.db")) const { return dir.filePath(name); }

    // Module versions of the database file, read on a connection of its own.
    static QMap<QString, int> versions(SqliteConnection& connection)
    {
        return onWorker(connection, [&] {
            QMap<QString, int> result;
            QSqlQuery q(connection.database());
            q.exec(QStringLiteral("SELECT table_name, version FROM quadrelle_module_versions"));
            while (q.next())
                result.insert(q.value(0).toString(), q.value(1).toInt());
            return result;
        });
    }

    static QStringList columns(SqliteConnection& connection, const QString& table)
    {
        return onWorker(connection, [&] {
            QStringList names = connection.tableColumns(table).value().values();
            names.sort();
            return names;
        });
    }

    Ferrow::TemporaryDir dir;
    Ferrow::TemporaryDir assets;
};

TEST_F(SqliteConnectionTest, CreatesTheDirectoryAndFileAndIsReadyWithoutRetrying)
{
    TestSupport::TraceCapture trace;
    SqliteConnection connection(file(QStringLiteral("a/b/users.db")));
    EXPECT_FALSE(connection.hasConnection());
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Loading"));
    ASSERT_TRUE(connection.init(SqlSettings(), {}));
    EXPECT_TRUE(connection.hasConnection());
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Ready"));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("a/b/users.db"))));
    EXPECT_EQ(trace.count("Retrying database connection"), 0);
}

TEST_F(SqliteConnectionTest, OnlyTablesExistAndColumnsAreListedByName)
{
    SqliteConnection connection(file());
    ASSERT_TRUE(connection.init(SqlSettings(), {}));
    onWorker(connection, [&] {
        QSqlQuery q(connection.database());
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (a TEXT, b INTEGER)")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE VIEW v AS SELECT a FROM t")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE INDEX i ON t (a)")));
        EXPECT_TRUE(connection.tableExists(QStringLiteral("t")));
        EXPECT_FALSE(connection.tableExists(QStringLiteral("v")));
        EXPECT_FALSE(connection.tableExists(QStringLiteral("i")));
        EXPECT_FALSE(connection.tableExists(QStringLiteral("missing")));
        EXPECT_TRUE(connection.tableColumns(QStringLiteral("missing")).value().isEmpty());
    });
    EXPECT_EQ(columns(connection, QStringLiteral("t")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(SqliteConnectionTest, CoreAndAssetListsAreSeparateModulesOfOneVersionsTable)
{
    SqliteConnection connection(file());
    ASSERT_TRUE(connection.init(SqlSettings(), {coreServerMigrationsSqlite(),
                                                assetMigrationsSqlite(dir.path(), assets.path())}));
    const QMap<QString, int> expected{{QStringLiteral("core"), 9}, {QStringLiteral("assets"), 1}};
    EXPECT_EQ(versions(connection), expected);
    const QStringList users = columns(connection, QStringLiteral("users"));
    EXPECT_TRUE(users.contains(QStringLiteral("password_history")));
    EXPECT_TRUE(users.contains(QStringLiteral("password_timestamp")));
}

TEST_F(SqliteConnectionTest, CoreListMigratesFromEveryOlderVersion)
{
    QStringList reference;
    {
        SqliteConnection fresh(file(QStringLiteral("fresh.db")));
        ASSERT_TRUE(fresh.init(SqlSettings(), {coreServerMigrationsSqlite()}));
        reference = columns(fresh, QStringLiteral("users"));
    }
    const auto full = coreServerMigrationsSqlite();
    for (int from = 1; from < full->lastMigrationVersion(); ++from) {
        SCOPED_TRACE(from);
        const QString path = file(QStringLiteral("from%1.db").arg(from));
        {
            SqliteConnection old(path);
            ASSERT_TRUE(old.init(SqlSettings(), {truncated(*full, from)}));
            EXPECT_EQ(versions(old).value(QStringLiteral("core")), from);
        }
        SqliteConnection upgraded(path);
        ASSERT_TRUE(upgraded.init(SqlSettings(), {coreServerMigrationsSqlite()}));
        EXPECT_EQ(versions(upgraded).value(QStringLiteral("core")), 9);
        EXPECT_EQ(columns(upgraded, QStringLiteral("users")), reference);
    }
}

TEST_F(SqliteConnectionTest, TasksHandedInBeforeInitRunAfterTheStartUp)
{
    SqliteConnection connection(file());
    auto early = Futures::via(&connection, [&] { return connection.hasConnection(); });
    ASSERT_TRUE(connection.init(SqlSettings(), {coreServerMigrationsSqlite()}));
    EXPECT_TRUE(std::move(early).get());
}

TEST_F(SqliteConnectionTest, AFailedStartRunsNoQueuedTaskRaisesFailedOnceAndMigratesNoList)
{
    TestSupport::TraceCapture trace;
    auto ran = std::make_shared<std::vector<int>>();
    auto good = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("one"), 1, ran)});
    auto bad = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("two"), 2, ran)}); // no version 1
    SqliteConnection connection(file());
    auto owner = std::make_shared<int>(0);
    std::atomic<int> failures{0};
    connection.failed.addListener(owner, [&] { ++failures; });
    auto early = Futures::via(&connection, [] { return 1; });
    EXPECT_FALSE(connection.init(SqlSettings(), {good, bad}));
    EXPECT_FALSE(connection.hasConnection());
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Migration validation failed"));
    connection.stop(); // init returns as soon as the state is Failed; the event follows on the worker
    EXPECT_EQ(failures.load(), 1);
    EXPECT_TRUE(ran->empty());
    EXPECT_THROW(std::move(early).get(), Futures::BrokenPromise);
    EXPECT_EQ(trace.count("Could not find a migration for module two version 1"), 1);
    EXPECT_EQ(trace.count("SqlConnection::migrateDB # Migration validation failed"), 1);
}

// The failed event holds each listener's owner while it calls it. Raised while init() still waits, it is done
// with the owner before the creator may let go of it, so the owner (the server, in the program) never ends
// on the worker, even behind a listener that takes its time.
TEST_F(SqliteConnectionTest, AFailedStartRaisesFailedBeforeInitReturnsSoTheCreatorReleasesTheOwnersLast)
{
    QFile garbage(file());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    ASSERT_EQ(garbage.write(QByteArray(4096, 'x')), 4096);
    garbage.close();
    struct Owner {
        explicit Owner(std::thread::id& ended) : endedOn(ended) {}
        ~Owner() { endedOn = std::this_thread::get_id(); }
        std::thread::id& endedOn;
    };
    std::thread::id endedOn;
    auto owner = std::make_shared<Owner>(endedOn);
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedDuringTheEvent{false};
    SqliteConnection connection(file());
    connection.failed.addListener(std::weak_ptr<Owner>(owner), [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!returned.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returnedDuringTheEvent = returned.load();
    });
    EXPECT_FALSE(connection.init(SqlSettings(), {coreServerMigrationsSqlite()}));
    owner.reset();
    returned = true;
    connection.stop();
    EXPECT_FALSE(returnedDuringTheEvent.load());
    EXPECT_EQ(endedOn, std::this_thread::get_id());
}

TEST_F(SqliteConnectionTest, AFailingListStopsTheLaterListsAndTheStart)
{
    auto ran = std::make_shared<std::vector<int>>();
    auto failing = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("one"), 1, ran, QStringList(), false)});
    auto later = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("two"), 1, ran)});
    SqliteConnection connection(file());
    EXPECT_FALSE(connection.init(SqlSettings(), {failing, later}));
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Migration failed"));
    EXPECT_EQ(*ran, std::vector<int>{1});
}

TEST_F(SqliteConnectionTest, TheIdleCallbackRunsAboutEveryFiveSecondsWhileIdle)
{
    SqliteConnection connection(file());
    std::mutex mutex;
    std::condition_variable called;
    std::vector<std::chrono::steady_clock::time_point> calls;
    connection.setIdleCallback([&] {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::chrono::steady_clock::now());
        called.notify_all();
    });
    const auto ready = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.init(SqlSettings(), {}));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= 2; }));
    EXPECT_GE(calls[0] - ready, std::chrono::milliseconds(4900));
    EXPECT_GE(calls[1] - calls[0], std::chrono::milliseconds(4900));
    EXPECT_LT(calls[1] - calls[0], std::chrono::milliseconds(7000));
}

} // namespace

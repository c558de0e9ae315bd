// Two data folders whose configurations name one PostgreSQL database and schema: the second program is
// refused at its start with the reason on stderr and exit code 1 while the first serves on, and starts
// once the first has stopped; a server whose session is lost while another takes the lock holds its
// writes until the lock is free. Real PostgreSQL of the test cluster.
#include "StoreFixture.h"

#include "ferrow/TCPServerSocket.h"
#include "support/WaitFor.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

using ProgramTest::Store;

// The server lock's first key, as the program takes it: the second is the hash of the schema's name.
constexpr int kServerLockSpace = 0x51564252;
// The server locks of the test's own database: the lock table is the cluster's, and tests run beside each other.
const QString kThisDatabasesServerLocks =
    QStringLiteral("locktype = 'advisory' AND classid = %1 AND database = "
                   "(SELECT oid FROM pg_database WHERE datname = current_database())")
        .arg(kServerLockSpace);

// A session of the test's own, on a thread of its own, that asks for the program's server lock and waits
// for it as a second server would, then holds it until released.
class LockTaker {
public:
    LockTaker(const PgTestDatabase& database, const QString& schema)
        : m_thread([this, &database, schema] { run(database, schema); })
    {
    }
    ~LockTaker()
    {
        release();
        m_thread.join();
    }

    bool waitTaken()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_taken; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void run(const PgTestDatabase& database, const QString& schema)
    {
        const QString name = QStringLiteral("LockTaker");
        {
            QSqlDatabase session = database.openSession(name);
            QSqlQuery query(session);
            const bool taken =
                query.exec(QStringLiteral("SELECT pg_advisory_lock(%1, hashtext('%2'))").arg(kServerLockSpace).arg(schema));
            std::unique_lock lock(m_mutex);
            m_taken = taken;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            session.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false;
    bool m_released = false;
    std::thread m_thread;
};

class SharedDatabase : public ProgramTest::StoreFixture {
protected:
    int serverLockSessions(bool granted)
    {
        return m_pg
            ->scalar(QStringLiteral("SELECT count(*) FROM pg_locks WHERE %1 AND granted = %2")
                         .arg(kThisDatabasesServerLocks)
                         .arg(granted ? QStringLiteral("true") : QStringLiteral("false")))
            .toInt();
    }
    bool logHas(const QString& text) const
    {
        return QString::fromUtf8(ProgramTest::logFiles(m_data.logFolder())).contains(text);
    }
};

TEST_P(SharedDatabase, ASecondServerOnTheSameDatabaseIsRefusedWithItsReasonUntilTheFirstStops)
{
    const QByteArray id = seedDocument();
    ProgramTest::DataFolder secondFolder;
    const quint16 secondPort = Ferrow::TCPServerSocket::randomOpenTCPPort();
    ASSERT_NE(secondPort, 0);
    ASSERT_TRUE(secondFolder.writeConfig(settingsFor(secondFolder, secondPort)));
    const QStringList secondArguments{QStringLiteral("--server-config"), secondFolder.configPath()};

    auto first = startProgram();
    ASSERT_TRUE(first);
    const ProgramTest::Outcome refused =
        ProgramTest::runProgram(secondArguments, ProgramTest::baseEnvironment(), secondFolder.logFolder());
    EXPECT_EQ(refused.exitCode, 1) << refused.logText().toStdString();
    EXPECT_TRUE(refused.err.contains("Another server is running on schema \"" +
                                     settings().sqlSchemaName().toUtf8() + "\" of database"))
        << refused.err.constData();
    EXPECT_EQ(refused.count(QStringLiteral("start complete")), 0) << refused.logText().toStdString();

    // The first one serves on.
    {
        TestSupport::TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        client.addNode("while-refused");
        EXPECT_TRUE(client.flush());
    }
    first->signal(SIGTERM);
    EXPECT_EQ(first->finish().exitCode, 0);

    ProgramTest::RunningProgram second(secondArguments, ProgramTest::baseEnvironment(), secondFolder.logFolder());
    EXPECT_TRUE(second.waitForLog(QStringLiteral("start complete"))) << second.state();
    {
        TestSupport::TcpDocumentClient client(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(secondPort)));
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        EXPECT_NE(client.child("while-refused"), nullptr);
    }
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish().exitCode, 0);
}

TEST_P(SharedDatabase, AServerWhoseLockIsTakenWhileItsSessionIsLostHoldsItsWritesUntilTheLockIsFree)
{
    const QByteArray id = seedDocument();
    auto program = startProgram();
    ASSERT_TRUE(program);
    TestSupport::TcpDocumentClient client(url());
    ASSERT_TRUE(client.subscribe(id)) << client.failure();
    client.addNode("before");
    ASSERT_TRUE(client.flush());

    // The taker waits behind the program's lock, so it has it the moment the program's session ends.
    std::optional<LockTaker> taker(std::in_place, *m_pg, settings().sqlSchemaName());
    ASSERT_TRUE(TestSupport::waitFor([&] { return serverLockSessions(false) == 1; }));
    ASSERT_EQ(m_pg->scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_locks WHERE %1 AND granted")
                               .arg(kThisDatabasesServerLocks))
                  .toInt(),
              1);
    ASSERT_TRUE(taker->waitTaken());

    client.addNode("while-locked-out");
    auto flushed = client.connection->flush();
    EXPECT_TRUE(client.pump([&] { return logHas(QStringLiteral("another server holds it now")); }))
        << program->state();
    EXPECT_FALSE(flushed.isReady()) << "a change was stored beside the server that holds the lock";
    // While its writes wait, the server takes no new change.
    Futures::Future<Futures::Unit> refused = client.commitNode("refused-while-locked-out");
    ASSERT_TRUE(refused.isReady());
    EXPECT_NE(TestSupport::failureText(refused).find("The server cannot store changes now"), std::string::npos)
        << TestSupport::failureText(refused);

    taker.reset();
    EXPECT_TRUE(client.pump([&] { return flushed.isReady(); })) << program->state();
    EXPECT_TRUE(flushed.hasValue());
    EXPECT_TRUE(logHas(QStringLiteral("Took the server lock of schema"))) << program->state();
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);

    auto again = startProgram();
    ASSERT_TRUE(again);
    TestSupport::TcpDocumentClient reader(url());
    ASSERT_TRUE(reader.subscribe(id)) << reader.failure();
    EXPECT_NE(reader.child("while-locked-out"), nullptr);
    EXPECT_EQ(reader.child("refused-while-locked-out"), nullptr);
    again->signal(SIGTERM);
    EXPECT_EQ(again->finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedDatabase, ::testing::Values(Store::Postgres), ProgramTest::storeName);

} // namespace

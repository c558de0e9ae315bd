// Two data folders whose configurations name one PostgreSQL database and schema: the second program is
// refused at its start with the reason on stderr and exit code 1 while the first serves on, and starts
// once the first has stopped. Real PostgreSQL of the test cluster.
#include "StoreFixture.h"

#include "ferrow/TCPServerSocket.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ProgramTest::Store;

class SharedDatabase : public ProgramTest::StoreFixture {};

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

INSTANTIATE_TEST_SUITE_P(Stores, SharedDatabase, ::testing::Values(Store::Postgres), ProgramTest::storeName);

} // namespace

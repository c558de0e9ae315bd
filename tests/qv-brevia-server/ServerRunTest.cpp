// The program running a server on the JSON store and on PostgreSQL: a real client commits a change,
// SIGTERM or SIGINT ends the run in order with exit code 0 and "Exiting" in the log, and the program
// started again serves the change.
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using TestSupport::TcpDocumentClient;
using ProgramTest::Store;

class ProgramServerRun : public ProgramTest::StoreFixture {};

TEST_P(ProgramServerRun, AClientsCommittedChangeOutlivesAnOrderlyStopBySigterm)
{
    const QByteArray id = seedDocument();
    {
        auto program = startProgram();
        TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id));
        client.addNode("added");
        ASSERT_TRUE(client.flush());
        program->signal(SIGTERM);
        const ProgramTest::Outcome outcome = program->finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
        EXPECT_EQ(outcome.count(QStringLiteral("I main # Exiting")), 1) << outcome.logText().toStdString();
        EXPECT_EQ(outcome.count(QStringLiteral("Shutting down QV Brevia server")), 1) << outcome.logText().toStdString();
    }
    clearLogs();
    auto program = startProgram();
    {
        TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id));
        EXPECT_NE(client.child("added"), nullptr);
    }
    program->signal(SIGINT);
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
}

// Each signal is handled once in order; a SIGINT after a SIGTERM is still orderly.
TEST_P(ProgramServerRun, SigtermThenSigintBothEndInOrder)
{
    // On PostgreSQL the seeding server makes the node tests' tables too.
    seedDocument();
    auto program = startProgram();
    program->signal(SIGTERM);
    program->signal(SIGINT);
    const ProgramTest::Outcome outcome = program->finish();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
    EXPECT_GE(outcome.count(QStringLiteral("I main # Exiting")), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramServerRun, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace

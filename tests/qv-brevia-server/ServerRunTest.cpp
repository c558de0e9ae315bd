// The program running a server on the JSON store and on PostgreSQL: a real client commits a change,
// SIGTERM or SIGINT ends the run in order with exit code 0 and "Exiting" in the log, and the program
// started again serves the change.
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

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

// A second SIGTERM while the stop writes many changed documents: the handler is gone after the first, so
// the process ends by the signal's default action, or with 0 when the stop was done first. The store
// loads afterwards either way: every document arrives, with or without its change.
TEST_P(ProgramServerRun, ASecondSigtermWhileChangedDocumentsAreWrittenEndsTheRunAndTheStoreStillLoads)
{
    constexpr int kDocuments = 500;
    const QByteArrayList ids = seedDocuments(kDocuments);
    ASSERT_EQ(ids.size(), kDocuments);
    auto program = startProgram();
    {
        TcpDocumentClient client(url());
        const auto replicas = client.subscribeAll(ids);
        ASSERT_EQ(replicas.size(), size_t(kDocuments)) << client.failure();
        for (const auto& replica : replicas)
            TcpDocumentClient::addNode(*replica, "added");
        ASSERT_TRUE(client.flush());
    }
    program->signal(SIGTERM);
    ASSERT_TRUE(program->waitForLog(QStringLiteral("Shutting down QV Brevia server")));
    program->signal(SIGTERM);
    const ProgramTest::Outcome stopped = program->finish();
    EXPECT_TRUE(stopped.signal == SIGTERM || (stopped.signal == 0 && stopped.exitCode == 0))
        << "signal " << stopped.signal << ", exit code " << stopped.exitCode << "\n"
        << stopped.logText().toStdString();

    clearLogs();
    auto again = startProgram();
    {
        TcpDocumentClient client(url());
        const auto replicas = client.subscribeAll(ids);
        ASSERT_EQ(replicas.size(), size_t(kDocuments)) << client.failure();
        const auto written = std::count_if(replicas.begin(), replicas.end(),
                                           [](const auto& replica) { return TcpDocumentClient::child(*replica, "added"); });
        RecordProperty("changes_written", int(written));
        std::printf("%s: %s, %d of %d changes written\n", GetParam() == Store::Json ? "Json" : "Postgres",
                    stopped.signal ? "ended by SIGTERM" : "exit 0", int(written), kDocuments);
    }
    again->signal(SIGTERM);
    EXPECT_EQ(again->finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramServerRun, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace

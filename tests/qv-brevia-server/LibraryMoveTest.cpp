// The program on the JSON store and on PostgreSQL, with real clients of the core library: a node moved
// inside a transaction the way the library moves one (taken from its parent, then added to the new one, in
// one commit) is accepted, reaches the other client, and is where it went after a restart.
#include "StoreFixture.h"

#include "client/NodeTransaction.h"

#include "support/FutureText.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;

class LibraryMove : public ProgramTest::StoreFixture {};

// Whether the replica holds "a" below "b" and no longer below the root.
bool isMoved(const TcpDocumentClient& client)
{
    Korrin::Element* b = client.child("b");
    return b && b->attribute("a") && !client.child("a");
}

TEST_P(LibraryMove, AMoveInATransactionReachesTheOtherClientAndOutlivesARestart)
{
    const QByteArray id = seedDocument();
    auto program = startProgram();
    {
        TcpDocumentClient mover(url());
        ASSERT_TRUE(mover.subscribe(id)) << mover.failure();
        mover.addNode("a");
        mover.addNode("b");
        ASSERT_TRUE(mover.flush());
        TcpDocumentClient watcher(url());
        ASSERT_TRUE(watcher.subscribe(id)) << watcher.failure();
        ASSERT_NE(watcher.child("a"), nullptr);

        Futures::Future<Futures::Unit> committed = [&] {
            Korrin::NodeTransaction transaction(*mover.document);
            mover.child("b")->addAttribute(mover.child("a"));
            EXPECT_TRUE(transaction.errorText().isEmpty()) << transaction.errorText().toStdString();
            return transaction.commit();
        }();
        ASSERT_TRUE(mover.pump([&] { return committed.isReady(); }));
        EXPECT_TRUE(committed.hasValue()) << TestSupport::failureText(committed);
        EXPECT_TRUE(isMoved(mover));
        EXPECT_TRUE(watcher.pump([&] { return isMoved(watcher); }));
        ASSERT_TRUE(mover.flush());
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);

    clearLogs();
    program = startProgram();
    {
        TcpDocumentClient fresh(url());
        ASSERT_TRUE(fresh.subscribe(id)) << fresh.failure();
        EXPECT_TRUE(isMoved(fresh));
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, LibraryMove, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

} // namespace

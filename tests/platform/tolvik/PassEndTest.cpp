#include "TransportTestSupport.h"

#include "tolvik/PassEnd.h"

#include <gtest/gtest.h>

#include <string>

using Tolvik::PassEnd;
using namespace TolvikTest;

namespace {

// Runs the event loop until the jobs posted so far have had their pass.
void endPass()
{
    bool reached = false;
    PassEnd::post(PassEnd::Write, [&] { reached = true; });
    ASSERT_TRUE(waitFor([&] { return reached; }));
}

} // namespace

// Produce jobs run before write jobs, whatever the order they were posted in; a job posted while the pass
// runs runs in the same pass, in its phase.
TEST(PassEnd, ProduceJobsRunBeforeWriteJobsAndLateJobsJoinThePass)
{
    std::string log;
    PassEnd::post(PassEnd::Write, [&] { log += "w1 "; });
    PassEnd::post(PassEnd::Produce, [&] {
        log += "p1 ";
        PassEnd::post(PassEnd::Write, [&] { log += "w2 "; });
    });
    PassEnd::post(PassEnd::Produce, [&] { log += "p2 "; });
    EXPECT_EQ(log, "") << "nothing runs before the loop does";
    endPass();
    EXPECT_EQ(log, "p1 p2 w1 w2 ");
    // A write job that produces more starts the produce phase again before the remaining writes.
    log.clear();
    PassEnd::post(PassEnd::Write, [&] {
        log += "w1 ";
        PassEnd::post(PassEnd::Produce, [&] { log += "p1 "; });
        PassEnd::post(PassEnd::Write, [&] { log += "w2 "; });
    });
    endPass();
    EXPECT_EQ(log, "w1 p1 w2 ");
}

// With writes at the pass's end, what one pass sends stays queued until the pass ends, then reaches the peer
// whole and in order; without, a send is written at once.
TEST(PassEnd, ATransportWritingAtPassEndHoldsThePassSendsUntilItEnds)
{
    TcpPair pair;
    Recorder received;
    pair.client->setAllReceivers(&received);
    ASSERT_TRUE(pair.connect());

    pair.server->send(2, "at once");
    EXPECT_EQ(pair.server->bytesInWriteStream(2), 0);

    pair.server->setWritesAtPassEnd(true);
    pair.server->send(2, "first");
    pair.server->send(10, "second");
    pair.server->send(2, "third");
    EXPECT_EQ(pair.server->bytesInWriteStream(2), qint64(strlen("first") + strlen("third")));
    EXPECT_EQ(pair.server->bytesInWriteStream(10), qint64(strlen("second")));
    endPass();
    EXPECT_EQ(pair.server->bytesInWriteStream(2), 0);
    EXPECT_EQ(pair.server->bytesInWriteStream(10), 0);
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 4; }));
    EXPECT_EQ(received.on(2), (std::vector<QByteArray>{"at once", "first", "third"}));
    EXPECT_EQ(received.on(10), (std::vector<QByteArray>{"second"}));

    // Switching it off writes what waits.
    pair.server->send(2, "fourth");
    pair.server->setWritesAtPassEnd(false);
    EXPECT_EQ(pair.server->bytesInWriteStream(2), 0);
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 5; }));
}

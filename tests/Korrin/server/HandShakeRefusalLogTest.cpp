/*
 * Drives the shared refusal log with a clock that moves only when a test advances it, and reads
 * the result from captured trace lines. The fixture clears the log around each test, because the
 * instance outlives the fixture and would carry peers and counts over.
 */
#include "HandShakeRefusalLog_p.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Korrin::HandShakeRefusalLog;
using namespace std::chrono_literals;

class HandShakeRefusalLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log.clear();
        log.setClock([this] { return now; });
    }
    void TearDown() override
    {
        // The clock lambda captures this fixture, so it must be removed before the fixture is
        // destroyed.
        log.setClock(nullptr);
        log.clear();
    }

    HandShakeRefusalLog& log = HandShakeRefusalLog::instance();
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    TestSupport::TraceCapture trace;
};

TEST_F(HandShakeRefusalLogTest, RepeatsAreSuppressedAndCountedUntilHalfAnHourPassed)
{
    log.refused(1, "10.0.0.1", "Invalid token");
    now += 10s;
    log.refused(2, "10.0.0.1", "Invalid token");
    now += 10s;
    log.refused(3, "10.0.0.1", "Invalid token");
    EXPECT_EQ(trace.lines(), std::vector<QByteArray>{"Connection 1 to 10.0.0.1 refused: Invalid token"});

    // Now exactly 1800 s after the first line, though only 1780 s after the last suppressed
    // refusal: the time runs from the logged line and the limit is inclusive. The fifth refusal, 1
    // s later, falls into the new period.
    now += 1800s - 20s;
    log.refused(4, "10.0.0.1", "Invalid token");
    now += 1s;
    log.refused(5, "10.0.0.1", "Invalid token");
    EXPECT_EQ(trace.lines(), (std::vector<QByteArray>{
                                 "Connection 1 to 10.0.0.1 refused: Invalid token",
                                 "Connection 4 to 10.0.0.1 refused: Invalid token (suppressed 2 repeated errors)",
                             }));
    EXPECT_EQ(trace.lines(Ferrow::Trace::Error).size(), 2u);
}

TEST_F(HandShakeRefusalLogTest, AlternatingReasonsAreAllLoggedAndPeersAreSeparate)
{
    // A repeat is measured against the peer's latest reason, so A, B, A gives three lines; the
    // second peer adds one and its repeat none.
    log.refused(1, "10.0.0.1", "A");
    log.refused(2, "10.0.0.1", "B");
    log.refused(3, "10.0.0.1", "A");
    log.refused(4, "10.0.0.2", "A");
    log.refused(5, "10.0.0.2", "A");
    EXPECT_EQ(trace.lines().size(), 4u) << trace.text().constData();
}

TEST_F(HandShakeRefusalLogTest, EmptyReasonFromANewPeerIsCountedNotLogged)
{
    log.refused(1, "10.0.0.3", QString());
    EXPECT_TRUE(trace.lines().empty());
    now += 1800s;
    log.refused(2, "10.0.0.3", QString());
    EXPECT_EQ(trace.lines(), std::vector<QByteArray>{"Connection 2 to 10.0.0.3 refused:  (suppressed 1 repeated errors)"});
}

TEST_F(HandShakeRefusalLogTest, PruningForgetsPeersAfterADay)
{
    log.refused(1, "10.0.0.1", "A");
    now += 86400s;
    log.refused(2, "10.0.0.2", "A");
    log.prune();
    EXPECT_EQ(log.size(), 2u);
    // At exactly 86400 s the first peer was still kept; at 86401 s it goes, while the second is 1
    // s old.
    now += 1s;
    log.prune();
    EXPECT_EQ(log.size(), 1u);
}

} // namespace

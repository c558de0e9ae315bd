/*
 * Checks the counting of live objects by type name, where a tracker counts in when it is
 * constructed or copied and out when it is destroyed. The counts are read through static calls and
 * belong to the whole process, so the total is compared with its value at the start of the test.
 * Further tests cover the heap that trackers take, use from several threads and the printed list
 * of what remains.
 */
#include "core/MemTracker.h"

#include "support/SanitizedBuild.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Korrin::MemTracker;

// The tracker is a plain member, so the implicit copy and destruction of the struct carry the
// counting along.
struct Counted {
    MemTracker tracker{"MemTrackerTest::Counted"};
};

TEST(MemTrackerTest, CountsLiveObjectsPerTypeName)
{
    const int totalBefore = MemTracker::totalObjectCount();
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Counted"), 0);
    {
        Counted a;
        auto b = std::make_unique<Counted>();
        Counted copy = a; // a copy is a live object too
        EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Counted"), 3);
        EXPECT_EQ(MemTracker::totalObjectCount(), totalBefore + 3);
        b.reset();
        EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Counted"), 2);
        a = copy; // assignment leaves the count alone
        EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Counted"), 2);
    }
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Counted"), 0);
    EXPECT_EQ(MemTracker::totalObjectCount(), totalBefore);
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::NeverSeen"), 0);
}

// Every long-lived protocol object holds a tracker: trackers of one name share its bytes instead of each
// keeping a copy, so a thousand of them made from the class's name take no heap of their own.
TEST(MemTrackerTest, TrackersOfOneNameHoldNoBytesOfTheirOwn)
{
    if (TestSupport::kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps its own account of the heap";
    constexpr int kTrackers = 1000;
    std::vector<MemTracker> trackers;
    // Reserving the vector and making the first tracker come before the measurement, so neither
    // the vector's storage nor what the name itself needs is counted as growth.
    trackers.reserve(kTrackers);
    trackers.emplace_back("MemTrackerTest::SharedName");
    const size_t before = mallinfo2().uordblks;
    for (int i = 1; i < kTrackers; ++i)
        trackers.emplace_back("MemTrackerTest::SharedName");
    const size_t grown = mallinfo2().uordblks - before;
    // The limit is 4000 bytes in all. A private copy of the 26-character name in each of the 999
    // further trackers would take at least 25974.
    EXPECT_LT(grown, size_t(kTrackers) * 4) << "bytes of heap per tracker: " << grown / kTrackers;
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::SharedName"), kTrackers);
    // A copy shares them too, and counts in.
    const MemTracker copy = trackers.front();
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::SharedName"), kTrackers + 1);
}

TEST(MemTrackerTest, CountsStayExactUnderConcurrentUse)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread keeps two trackers of one name alive at a time, so up to 16 count in and out
        // together. A single lost update would leave the final count off zero.
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                MemTracker one("MemTrackerTest::Threaded");
                MemTracker two("MemTrackerTest::Threaded");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(MemTracker::objectTypeCount("MemTrackerTest::Threaded"), 0);
}

TEST(MemTrackerTest, ListsRemainingObjectsInByteOrderSkippingZeroCounts)
{
    std::vector<QByteArray> lines;
    {
        // Made before the document trackers, so a list in order of creation would put it first and
        // fail the order check.
        MemTracker handShake("ServerHandShakeHandler");
        MemTracker documentA("ServerDocumentHandler");
        MemTracker documentB("ServerDocumentHandler");
        { MemTracker gone("MemTrackerTest::Gone"); }
        TestSupport::TraceCapture capture;
        MemTracker::listRemainingObjects();
        lines = capture.lines();
    }
    const QByteArray document("MemTracker::listRemainingObjects # ServerDocumentHandler : 2");
    const QByteArray handShake("MemTracker::listRemainingObjects # ServerHandShakeHandler : 1");
    std::optional<size_t> documentAt;
    std::optional<size_t> handShakeAt;
    // Other live trackers may add lines of their own, so the two expected lines are searched for
    // and not taken by position.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == document)
            documentAt = i;
        if (lines[i] == handShake)
            handShakeAt = i;
        // This name was counted in and out again before the listing, so its count is zero.
        EXPECT_FALSE(lines[i].contains("MemTrackerTest::Gone"));
    }
    // Stops the test here if a line is absent, because reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(documentAt && handShakeAt);
    EXPECT_LT(*documentAt, *handShakeAt);
}

} // namespace

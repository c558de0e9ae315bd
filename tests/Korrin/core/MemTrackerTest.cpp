#include "core/MemTracker.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Korrin::MemTracker;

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

TEST(MemTrackerTest, CountsStayExactUnderConcurrentUse)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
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
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == document)
            documentAt = i;
        if (lines[i] == handShake)
            handShakeAt = i;
        EXPECT_FALSE(lines[i].contains("MemTrackerTest::Gone"));
    }
    ASSERT_TRUE(documentAt && handShakeAt);
    EXPECT_LT(*documentAt, *handShakeAt);
}

} // namespace

/*
 * Exercises Event, a list of callbacks that raise() runs either directly or by posting them to an
 * executor. A listener may be tied to an owner, which the event holds weakly: once the owner is
 * gone the listener is skipped and erased. Additions made while a raise is running take part only
 * after the outermost raise has ended, whereas removals silence a listener at once. The later
 * tests repeat these rules with posted calls and with several threads, using QueueExecutor to
 * decide when posted calls run and gates to hold a listener in the middle of its call.
 */
#include "ostrel/Event.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ostrel::Event;
using Ostrel::EventFlag;
using Ostrel::EventFlags;

// An executor that queues functions until run() drains them on the calling thread; once closed it
// destroys every function handed to it without running it.
class QueueExecutor : public Futures::Executor
{
public:
    void add(Func func) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return; // func is destroyed here, unrun
        m_queue.push_back(std::move(func));
    }
    int run()
    {
        // Functions run one at a time until the queue is found empty, so one that is added by a
        // running function is also run and counted.
        int count = 0;
        for (;;) {
            Func f;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty())
                    return count;
                // The function is moved out under the lock but called after the lock is released.
                // The mutex is not recursive, so a function that called add() on this executor
                // would otherwise deadlock.
                f = std::move(m_queue.front());
                m_queue.pop_front();
            }
            f();
            ++count;
        }
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        // Functions still waiting are destroyed without being run, which releases whatever they
        // captured.
        m_queue.clear();
    }
    size_t queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

private:
    std::mutex m_mutex;
    std::deque<Func> m_queue;
    bool m_closed = false;
};

TEST(EventTest, RaiseWithoutListenersDoesNothing)
{
    Event<int> event;
    event.raise(1);
    // Neither the id nor the owner is known to the event; both removals are harmless and the
    // second reports 0.
    event.removeListener(0);
    EXPECT_EQ(event.removeListeners(std::make_shared<int>(1)), 0);
}

TEST(EventTest, IdsCountFromZeroPerEventAndListenersRunInOrder)
{
    Event<int> a;
    Event<int> b;
    std::vector<std::string> calls;
    auto owner = std::make_shared<int>(0);
    EXPECT_EQ(a.addListener(EventFlags(), nullptr, [&](int v) { calls.push_back("first" + std::to_string(v)); }), 0);
    EXPECT_EQ(a.addListener(owner, [&](int v) { calls.push_back("second" + std::to_string(v)); }), 1);
    EXPECT_EQ(b.addListener(EventFlags(), nullptr, [](int) {}), 0);
    EXPECT_EQ(a.addListener(owner, nullptr, [&](int v) { calls.push_back("third" + std::to_string(v)); }), 2);
    // Id 1 is free from here on, but the next listener gets 3, so an id kept by its holder after
    // removal cannot hit a newer listener.
    a.removeListener(1);
    EXPECT_EQ(a.addListener(EventFlags(), nullptr, [](int) {}), 3) << "ids are never given twice";
    a.raise(7);
    EXPECT_EQ(calls, (std::vector<std::string>{"first7", "third7"}));
}

TEST(EventTest, ExpiredOrEmptyOwnerIsSkippedAndErased)
{
    Event<> event;
    int calls = 0;
    auto owner = std::make_shared<int>(0);
    event.addListener(owner, [&] { ++calls; });
    // An owner that was given but is empty counts as expired, so this listener does not run. That
    // differs from registering with no owner at all, as done further down with EventFlags, where
    // the listener has no lifetime to check.
    event.addListener(std::weak_ptr<void>(), [&] { calls += 100; });
    event.raise();
    EXPECT_EQ(calls, 1);
    owner.reset();
    event.raise();
    EXPECT_EQ(calls, 1);
    // Both lapsed listeners are erased, so a listener added afterwards is the only one left.
    event.addListener(EventFlags(), nullptr, [&] { calls += 10; });
    event.raise();
    // 1 from the first raise plus 10 from the ownerless listener.
    EXPECT_EQ(calls, 11);
}

// A list that held thousands of listeners gives its room back once most of them are gone, however they
// went, and the listeners that stay are still called.
TEST(EventTest, ListenersThatLeaveGiveTheirRoomBack)
{
    // Three ways for a listener to go: by its id, by its owner, or by the owner expiring, which
    // only a later raise notices.
    enum class Leave { ById, ByOwner, OwnerExpiredThenRaise };
    for (const Leave leave : {Leave::ById, Leave::ByOwner, Leave::OwnerExpiredThenRaise}) {
        SCOPED_TRACE(static_cast<int>(leave));
        constexpr int kListeners = 3000;
        constexpr int kStaying = 5;
        Event<int> event;
        int calls = 0;
        std::vector<std::shared_ptr<int>> owners;
        std::vector<int32_t> ids;
        for (int i = 0; i < kListeners; ++i) {
            owners.push_back(std::make_shared<int>(i));
            ids.push_back(event.addListener(owners.back(), [&](int) { ++calls; }));
        }
        // Makes sure the list really grew, or the small limit checked after the removals would
        // prove nothing.
        ASSERT_GE(event.listenerRoom(), size_t(kListeners));
        for (int i = kStaying; i < kListeners; ++i) {
            if (leave == Leave::ById)
                event.removeListener(ids[size_t(i)]);
            else if (leave == Leave::ByOwner)
                event.removeListeners(owners[size_t(i)]);
            // In the last mode this is the only step taken, and the raise after the loop has to do
            // all the erasing. The first five owners stay in the vector and keep their listeners
            // alive.
            owners[size_t(i)].reset();
        }
        event.raise(1);
        EXPECT_EQ(event.listenerCount(), size_t(kStaying));
        // The limit leaves some slack above the five that stay, but is far below the 3000 that
        // were there.
        EXPECT_LE(event.listenerRoom(), size_t(64));
        EXPECT_EQ(calls, kStaying);
        event.raise(2);
        EXPECT_EQ(calls, 2 * kStaying);
    }
}

// Changes made by an earlier listener of the same raise, and what the raise and the next raise see.
struct ChangeDuringRaiseCase
{
    const char* name;
    enum Change { RemoveById, RemoveByOwner, AddNew } change;
    int callsOfTargetInFirstRaise;
    int callsOfTargetInSecondRaise;
};

class EventChangeDuringRaise : public ::testing::TestWithParam<ChangeDuringRaiseCase>
{
};

TEST_P(EventChangeDuringRaise, TakesEffectAsSpecified)
{
    const auto& c = GetParam();
    // The changing listener is registered before the target, so its change happens before the
    // target's turn in the same raise. Because the target does not exist yet at that point, its id
    // is captured by reference and filled in afterwards.
    Event<> event;
    auto targetOwner = std::make_shared<int>(0);
    int targetCalls = 0;
    int32_t targetId = -1;
    bool changed = false;
    event.addListener(EventFlags(), nullptr, [&] {
        // The change is made once only; in the AddNew case a second raise would otherwise add
        // another target.
        if (changed)
            return;
        changed = true;
        switch (c.change) {
        case ChangeDuringRaiseCase::RemoveById:
            event.removeListener(targetId);
            break;
        case ChangeDuringRaiseCase::RemoveByOwner:
            event.removeListeners(targetOwner);
            break;
        case ChangeDuringRaiseCase::AddNew:
            event.addListener(targetOwner, [&] { ++targetCalls; });
            break;
        }
    });
    if (c.change != ChangeDuringRaiseCase::AddNew)
        targetId = event.addListener(targetOwner, [&] { ++targetCalls; });
    event.raise();
    // A removed target is not called even in the raise that removed it. An added one gets 0 calls
    // in the first raise and 1 in the second.
    EXPECT_EQ(targetCalls, c.callsOfTargetInFirstRaise);
    event.raise();
    EXPECT_EQ(targetCalls, c.callsOfTargetInSecondRaise);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventChangeDuringRaise,
    ::testing::Values(ChangeDuringRaiseCase{"RemoveById", ChangeDuringRaiseCase::RemoveById, 0, 0},
                      ChangeDuringRaiseCase{"RemoveByOwner", ChangeDuringRaiseCase::RemoveByOwner, 0, 0},
                      ChangeDuringRaiseCase{"AddNew", ChangeDuringRaiseCase::AddNew, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, RemoveListenersComparesOwnershipNotPointers)
{
    Event<> event;
    auto owner = std::make_shared<std::pair<int, int>>();
    // An aliasing pointer to a member shares the control block: it names the same owner.
    std::shared_ptr<int> member(owner, &owner->second);
    auto other = std::make_shared<int>(0);
    int calls = 0;
    event.addListener(owner, [&] { ++calls; });
    event.addListener(other, [&] { calls += 10; });
    event.addListener(EventFlags(), nullptr, [&] { calls += 100; });
    // The member pointer has a different address and type from owner, but both share one control
    // block, and that is what is compared.
    EXPECT_EQ(event.removeListeners(member), 1);
    EXPECT_EQ(event.removeListeners(std::weak_ptr<int>()), 0) << "an empty owner must not match ownerless listeners";
    event.raise();
    // 10 from the other owner's listener and 100 from the ownerless one; the removed listener
    // would have added 1.
    EXPECT_EQ(calls, 110);
}

TEST(EventTest, RemoveByOwnerGathersMoreThanFourFunctions)
{
    Event<> event;
    auto owner = std::make_shared<int>(0);
    auto tracker = std::make_shared<int>(0);
    for (int i = 0; i < 7; ++i)
        event.addListener(owner, [tracker] {});
    // One reference is the local variable and seven are the copies captured by the listeners.
    EXPECT_EQ(tracker.use_count(), 8);
    EXPECT_EQ(event.removeListeners(owner), 7);
    EXPECT_EQ(tracker.use_count(), 1) << "removed functions are destroyed";
}

TEST(EventTest, OneShotListenerIsCalledOnceAndDropped)
{
    Event<int> event;
    std::vector<int> seen;
    event.addListener(EventFlags(EventFlag::OneShot), nullptr, [&](int v) { seen.push_back(v); });
    event.raise(1);
    event.raise(2);
    // The second raise finds the listener already used up, so the 2 is not recorded.
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(EventTest, NestedRaiseCallsEveryListenerAgainAndDefersCleanUp)
{
    Event<int> event;
    std::vector<std::string> calls;
    int32_t second = -1;
    event.addListener(EventFlags(), nullptr, [&](int depth) {
        calls.push_back("a" + std::to_string(depth));
        // Only the outer call, with depth 0, makes changes and raises again; without this test the
        // nesting would not end.
        if (depth == 0) {
            event.removeListener(second); // removal and addition during the nested walk wait for the outer one
            event.addListener(EventFlags(), nullptr, [&](int d) { calls.push_back("late" + std::to_string(d)); });
            event.raise(1);
        }
    });
    second = event.addListener(EventFlags(), nullptr, [&](int d) { calls.push_back("b" + std::to_string(d)); });
    event.raise(0);
    // The removed listener is silent in both walks, so no "b" appears, and the added one is not
    // yet seen by the nested raise.
    EXPECT_EQ(calls, (std::vector<std::string>{"a0", "a1"}));
    calls.clear();
    event.raise(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "late2"}));
}

TEST(EventTest, ExceptionFromListenerLeavesEventUsable)
{
    Event<> event;
    int calls = 0;
    bool throwNow = true;
    event.addListener(EventFlags(), nullptr, [&] {
        // Each raise adds one more counter. The one from the throwing raise is called by the
        // second raise, while the one added during the second raise has to wait, hence a count of
        // 1.
        event.addListener(EventFlags(), nullptr, [&] { ++calls; });
        if (throwNow)
            throw std::runtime_error("listener failed");
    });
    EXPECT_THROW(event.raise(), std::runtime_error);
    throwNow = false;
    event.raise();
    EXPECT_EQ(calls, 1) << "the listener added before the throw was merged when the raise ended";
}

TEST(EventTest, ExecutorListenerRunsOnExecutorWithCopiedArguments)
{
    Event<std::shared_ptr<int>> event;
    QueueExecutor executor;
    auto owner = std::make_shared<int>(0);
    std::vector<int> seen;
    event.addListener(EventFlags(), &executor, [&](std::shared_ptr<int> v) { seen.push_back(*v); });
    event.addListener(owner, &executor, [&](std::shared_ptr<int> v) { seen.push_back(*v * 10); });
    auto argument = std::make_shared<int>(4);
    event.raise(argument);
    EXPECT_TRUE(seen.empty()) << "nothing runs in the raising thread";
    // One reference is the local variable and the other two sit in the queued functions.
    EXPECT_EQ(argument.use_count(), 3) << "each posted call holds its own copy";
    std::thread worker([&] { executor.run(); });
    // Joining makes the worker's writes to seen visible here, so the vector needs no lock. The
    // queued functions are destroyed once they have run, which brings the argument back to a
    // single reference.
    worker.join();
    EXPECT_EQ(seen, (std::vector<int>{4, 40}));
    EXPECT_EQ(argument.use_count(), 1);
}

TEST(EventTest, PostedCallChecksOwnerWhenItRunsAndSurvivesRemovalAndEventDestruction)
{
    QueueExecutor executor;
    auto owner = std::make_shared<int>(0);
    auto otherOwner = std::make_shared<int>(0);
    int ownerless = 0;
    int owned = 0;
    int dying = 0;
    {
        Event<> event;
        // All three calls are already queued when the listeners are removed and the event goes out
        // of scope, and neither step takes a posted call back.
        const int32_t id = event.addListener(EventFlags(), &executor, [&] { ++ownerless; });
        event.addListener(owner, &executor, [&] { ++owned; });
        event.addListener(otherOwner, &executor, [&] { ++dying; });
        event.raise();
        event.removeListener(id);
        event.removeListeners(owner);
    }
    otherOwner.reset();
    // The executor runs all three functions. The third finds its owner gone and returns without
    // calling the listener, so it counts here but not in dying.
    EXPECT_EQ(executor.run(), 3);
    EXPECT_EQ(ownerless, 1);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(dying, 0) << "the owner died between the post and the run";
}

TEST(EventTest, PostToClosedExecutorIsDroppedAndReleasesArguments)
{
    Event<std::shared_ptr<int>> event;
    QueueExecutor executor;
    executor.close();
    int calls = 0;
    event.addListener(EventFlags(), &executor, [&](std::shared_ptr<int>) { ++calls; });
    auto argument = std::make_shared<int>(1);
    event.raise(argument);
    EXPECT_EQ(calls, 0);
    // The closed executor destroyed the posted function, and the copy of the argument went with
    // it.
    EXPECT_EQ(argument.use_count(), 1);
}

TEST(EventTest, OneShotRaisedFromManyThreadsIsCalledExactlyOnce)
{
    // The outcome of a race depends on timing, so it is tried again with a fresh event in each
    // round.
    for (int round = 0; round < 50; ++round) {
        Event<> event;
        std::atomic<int> calls{0};
        event.addListener(EventFlags(EventFlag::OneShot), nullptr, [&] { ++calls; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { event.raise(); });
        // The threads use the event by reference and must be finished before it is destroyed at
        // the end of the round.
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(calls.load(), 1);
    }
}

TEST(EventTest, ConcurrentAddRemoveAndRaiseKeepEveryListenerConsistent)
{
    Event<int> event;
    std::atomic<long> stableCalls{0};
    // This listener is registered before any thread starts and is not removed, so it has to be
    // called by each raise: 3 * 2000 = 6000 times, whatever the fourth thread does to the list
    // meanwhile.
    event.addListener(EventFlags(), nullptr, [&](int) { ++stableCalls; });
    std::atomic<bool> stop{false};
    constexpr int raisesPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < raisesPerThread; ++i)
                event.raise(i);
        });
    }
    threads.emplace_back([&] {
        // Adds and removes listeners for as long as the raising threads are busy, one ownerless
        // and removed by id, one removed by owner.
        while (!stop.load()) {
            auto owner = std::make_shared<int>(0);
            const int32_t id = event.addListener(EventFlags(), nullptr, [](int) {});
            event.addListener(owner, [](int) {});
            event.removeListener(id);
            event.removeListeners(owner);
        }
    });
    // Only the three raising threads are joined here. The fourth loops until stop is set, so
    // joining it before that would hang.
    for (int t = 0; t < 3; ++t)
        threads[static_cast<size_t>(t)].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(stableCalls.load(), 3L * raisesPerThread);
}

TEST(EventTest, InPlaceCallKeepsOwnerAliveAcrossThreads)
{
    // The owner's holder waits for a listener running on another thread before it lets the owner go.
    Event<> event;
    auto owner = std::make_shared<int>(0);
    // The first gate tells the test that the listener has started; the second keeps the listener
    // inside its call until the test lets it go.
    TestSupport::Gate inside;
    TestSupport::Gate release;
    event.addListener(owner, [&] {
        inside.open();
        release.wait();
    });
    std::thread raiser([&] { event.raise(); });
    // On failure the listener is released and the thread joined before FAIL() leaves the test,
    // because destroying a std::thread that is still joinable ends the program.
    if (!inside.wait()) {
        release.open();
        raiser.join();
        FAIL() << "the listener never ran";
    }
    std::weak_ptr<void> weak = owner;
    owner.reset();
    EXPECT_FALSE(weak.expired()) << "the raise holds a strong reference while the listener runs";
    release.open();
    // The raising thread drops its reference some time after the gate opens. Waiting for that
    // makes the next check independent of timing.
    Ostrel::EventDetail::InPlaceCall::waitForRelease(weak);
    EXPECT_TRUE(weak.expired());
    raiser.join();
}

} // namespace

/*
 * Checks the scheduling rules of the executors by recording what ran, in which order and on which
 * thread. ManualExecutor holds work until run() or drain(), the inline kinds run it on the caller,
 * and SerialExecutor passes its parent one function at a time. Two helper executors, one counting
 * handles and one spreading work over threads, make counting and serialising visible.
 */
#include "futures/Future.h"
#include "futures/InlineExecutor.h"
#include "futures/ManualExecutor.h"
#include "futures/QueuedImmediateExecutor.h"
#include "futures/SerialExecutor.h"

#include "support/ThreadExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Futures;
using namespace std::chrono_literals;

namespace {

using TestSupport::ThreadExecutor;

// Counts its keep-alive handles, to show that handles honour an executor that asks for counting.
class CountingExecutor : public ManualExecutor {
public:
    int handles = 0;

protected:
    bool keepAliveAcquire() noexcept override
    {
        // Returning true asks for counting, so each acquired handle is later matched by a release
        // and the count can return to zero.
        ++handles;
        return true;
    }
    void keepAliveRelease() noexcept override { --handles; }
};

TEST(Executor, DefaultsAreOnePriorityAndUncountedHandles)
{
    ManualExecutor manual;
    EXPECT_EQ(manual.getNumPriorities(), 1);
    manual.addWithPriority([] {}, 5);
    EXPECT_EQ(manual.pending(), 1u);

    auto handle = getKeepAliveToken(manual);
    EXPECT_EQ(handle.get(), &manual);
    Executor::KeepAlive<> base = handle;
    EXPECT_EQ(base.get(), &manual);
    EXPECT_FALSE(Executor::KeepAlive<>());

    CountingExecutor counting;
    {
        auto first = getKeepAliveToken(&counting);
        auto second = first;
        Executor::KeepAlive<> third = std::move(second);
        // The copy acquires a second handle, but the move only passes it on to third, so the count
        // is 2 and not 3.
        EXPECT_EQ(counting.handles, 2);
        auto future = makeFuture(1).via(getKeepAliveToken(counting)).thenValue([](int v) { return v; });
        // The pending step holds at least one handle of its own; the exact number is left open.
        EXPECT_GE(counting.handles, 3);
        counting.drain();
        EXPECT_EQ(future.value(), 1);
    }
    EXPECT_EQ(counting.handles, 0);
}

TEST(ManualExecutor, RunTakesOnlyWhatWasQueuedAtItsStart)
{
    ManualExecutor manual;
    EXPECT_EQ(manual.run(), 0u);
    EXPECT_EQ(manual.drain(), 0u);

    std::vector<int> order;
    manual.add([&] {
        order.push_back(1);
        manual.add([&] { order.push_back(3); });
    });
    manual.add([&] { order.push_back(2); });
    // The nested function is queued while the first one runs, so this run takes two and leaves the
    // third for the next call. drain() below goes on until the queue is empty, nested work
    // included.
    EXPECT_EQ(manual.run(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(manual.run(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    manual.add([&] { manual.add([&] { order.push_back(5); }); });
    EXPECT_EQ(manual.drain(), 2u);
    EXPECT_EQ(order.back(), 5);
}

TEST(ManualExecutor, DestructorDestroysQueuedWorkUnrun)
{
    auto capture = std::make_shared<int>(0);
    bool ran = false;
    {
        ManualExecutor manual;
        manual.add([capture, &ran] { ran = true; });
        EXPECT_EQ(capture.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.use_count(), 1);
}

TEST(QueuedImmediateExecutor, RunsAtOnceButFlattensReentry)
{
    auto& executor = QueuedImmediateExecutor::instance();
    std::vector<int> order;
    executor.add([&] {
        order.push_back(1);
        executor.add([&] {
            order.push_back(3);
            executor.add([&] { order.push_back(5); });
            order.push_back(4);
        });
        order.push_back(2);
    });
    // The outer function pushes 1, queues the next and pushes 2 before that one starts; it then
    // pushes 3 and 4 before the last pushes 5.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));

    // A throwing function does not strand the queued ones.
    order.clear();
    EXPECT_THROW(executor.add([&] {
        executor.add([&] { order.push_back(1); });
        throw std::runtime_error("x");
    }),
                 std::runtime_error);
    // The nested function ran although the outer one threw, and the add() below shows that the
    // executor still accepts work.
    EXPECT_EQ(order, (std::vector<int>{1}));
    executor.add([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(InlineExecutor, RunsOnTheCaller)
{
    std::thread::id ranOn;
    InlineExecutor::instance().add([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A parent that runs several functions at once, to show that SerialExecutor serialises.
class Pool : public Executor {
public:
    explicit Pool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back(std::make_unique<ThreadExecutor>());
    }
    // Successive calls go to successive workers, wrapping at the end. The counter is atomic
    // because add() may be called from several threads.
    void add(Func func) override { workers_[next_.fetch_add(1) % workers_.size()]->add(std::move(func)); }

private:
    std::vector<std::unique_ptr<ThreadExecutor>> workers_;
    std::atomic<std::size_t> next_{0};
};

TEST(SerialExecutor, RunsOneAtATimeInOrderOnAConcurrentParent)
{
    Pool pool(4);
    constexpr int kTasks = 400;
    // A plain vector without a lock: the pushes are ordered only by the serialising under test.
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<Future<Unit>> done;
    {
        SerialExecutor serial(getKeepAliveToken(pool));
        for (int i = 0; i < kTasks; ++i) {
            done.push_back(via(&serial, [&, i] {
                // fetch_add returns the count before the increment, so anything but 0 means
                // another function was inside at the same moment.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            }));
        }
    } // destroying the serial executor cancels nothing
    // The steps write to locals of this test by reference, so they must all be finished before
    // those are read or destroyed.
    collectAll(std::move(done)).get(10000ms);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), std::size_t(kTasks));
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(SerialExecutor, ParentDroppingAStepBreaksTheWaitingWork)
{
    ManualExecutor parent;
    SerialExecutor serial(getKeepAliveToken(parent));
    auto first = via(&serial, [] { return 1; });
    auto second = via(&serial, [] { return 2; });
    EXPECT_EQ(parent.run(), 1u) << "one step on the parent at a time";
    EXPECT_EQ(first.value(), 1);
    EXPECT_FALSE(second.isReady());
    EXPECT_EQ(parent.run(), 1u);
    EXPECT_EQ(second.value(), 2);
    EXPECT_EQ(parent.run(), 0u);

    // Declared outside the block so that they outlive both executors. The serial executor goes
    // first, then the parent destroys its one queued step unrun, which breaks third and also
    // fourth, still waiting behind it.
    Future<int> third, fourth;
    {
        ManualExecutor closing;
        SerialExecutor overClosing(getKeepAliveToken(closing));
        third = via(&overClosing, [] { return 3; });
        fourth = via(&overClosing, [] { return 4; });
    }
    EXPECT_THROW(third.value(), BrokenPromise);
    EXPECT_THROW(fourth.value(), BrokenPromise);
}

} // namespace

/*
 * Exercises a task queue that is drained in time slices, first on local LimitedTimeExecutor
 * objects and then on the process-wide one behind Varnet::mainThread(). Tasks go in through add(),
 * addWithPriority() or Futures::via(), wait there, and run on whichever thread calls run(), whose
 * result says whether the queue was emptied. The process-wide executor is shared between tests, so
 * those that queue work on it run it before they end. deleteLaterInMainThread() queues its
 * releases there, and MainThreadDriver links an executor to the Qt event loop.
 */
#include "varnet/DeleteLater.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include "futures/BrokenPromise.h"
#include "futures/Future.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Varnet::LimitedTimeExecutor;

void spinFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST(LimitedTimeExecutorTest, HighestPriorityFirstAndFifoWithinOne)
{
    LimitedTimeExecutor executor;
    EXPECT_EQ(executor.getNumPriorities(), 256);
    std::vector<int> order;
    struct Item {
        int8_t priority;
        int id;
    };
    // Ties keep insertion order: 127 gives 3 then 7, priority 0 gives 1, 4 and the later 9, and
    // -128 gives 2 then 8.
    const Item items[] = {{0, 1}, {-128, 2}, {127, 3}, {0, 4}, {5, 5}, {-1, 6}, {127, 7}, {-128, 8}};
    for (const Item& item : items)
        executor.addWithPriority([&order, id = item.id] { order.push_back(id); }, item.priority);
    executor.add([&order] { order.push_back(9); }); // add() is priority 0
    EXPECT_TRUE(executor.run(10.0, 10.0));
    EXPECT_EQ(order, (std::vector<int>{3, 7, 5, 1, 4, 9, 6, 2, 8}));
    EXPECT_TRUE(executor.run(0.0, 0.0)); // empty: true without running anything
}

TEST(LimitedTimeExecutorTest, BudgetsSeparateNormalAndLowPriorityWork)
{
    // normal is the budget in seconds for priorities of 0 and above, low the one for negative
    // priorities; empty is the expected result of run().
    struct Case {
        double normal;
        double low;
        std::vector<int> expected;
        bool empty;
    };
    const Case cases[] = {
        {10.0, 10.0, {1, 2, 3, 4}, true},
        {10.0, 0.0, {1, 2}, false}, // no time for negative priorities
        {0.0, 10.0, {3, 4}, false}, // no time for the others
        {0.0, 0.0, {}, false},
    };
    for (const Case& c : cases) {
        LimitedTimeExecutor executor;
        std::vector<int> order;
        executor.addWithPriority([&] { order.push_back(3); }, -1);
        executor.addWithPriority([&] { order.push_back(1); }, 1);
        executor.addWithPriority([&] { order.push_back(4); }, -5);
        executor.add([&] { order.push_back(2); });
        EXPECT_EQ(executor.run(c.normal, c.low), c.empty);
        EXPECT_EQ(order, c.expected);
        // Rows with a zero budget leave tasks that refer to order, which is destroyed before the
        // executor, so they are dropped here first.
        executor.shutdown();
    }
}

TEST(LimitedTimeExecutorTest, StopsTakingWorkOnceTheBudgetIsSpent)
{
    LimitedTimeExecutor executor;
    int ran = 0;
    for (int i = 0; i < 20; ++i) {
        executor.add([&] {
            ++ran;
            spinFor(std::chrono::milliseconds(5));
        });
    }
    // A 10 ms slice ends after a few 5 ms tasks, never after all twenty.
    EXPECT_FALSE(executor.run(0.01, 0.01));
    EXPECT_GE(ran, 1);
    // Twenty tasks need at least 100 ms, ten times the budget, so a slice that runs them all has
    // ignored its limit.
    EXPECT_LT(ran, 20);
    // Counts the slices that left work behind; the last run, which returns true, is not included.
    int slices = 1;
    while (!executor.run(0.01, 0.01))
        ++slices;
    EXPECT_EQ(ran, 20);
    EXPECT_GE(slices, 2);
}

TEST(LimitedTimeExecutorTest, NestedRunFromATaskIsSafe)
{
    LimitedTimeExecutor executor;
    std::vector<int> order;
    executor.add([&] {
        order.push_back(1);
        executor.add([&] { order.push_back(3); });
        EXPECT_TRUE(executor.run(1.0, 1.0)); // runs 2 and 3 inside task 1
        // The nested run has already emptied the queue, so 4 comes last and the outer run finds
        // nothing more.
        order.push_back(4);
    });
    executor.add([&] { order.push_back(2); });
    EXPECT_TRUE(executor.run(1.0, 1.0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(LimitedTimeExecutorTest, ThrowingTaskDoesNotStopTheSlice)
{
    LimitedTimeExecutor executor;
    bool after = false;
    executor.add([] { throw std::runtime_error("task failed"); });
    executor.add([&] { after = true; });
    // The exception has to stay inside run(); escaping, it would end the test here with the second
    // task still queued.
    EXPECT_TRUE(executor.run(1.0, 1.0));
    EXPECT_TRUE(after);
}

TEST(LimitedTimeExecutorTest, AddsFromOtherThreadsAllArrive)
{
    LimitedTimeExecutor executor;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // i % 256 - 128 sweeps the int8_t range: 0 gives -128, 255 gives 127 and 256 starts
            // again at -128.
            for (int i = 0; i < 500; ++i)
                executor.addWithPriority([&] { ++ran; }, static_cast<int8_t>(i % 256 - 128));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(executor.run(10.0, 10.0));
    EXPECT_EQ(ran.load(), 2000);
}

TEST(LimitedTimeExecutorTest, ShutdownDestroysQueuedAndLaterWorkSoFuturesBreak)
{
    LimitedTimeExecutor executor;
    bool ran = false;
    auto queued = Futures::via(&executor, [&] { ran = true; });
    executor.shutdown();
    // Destroying the queued function breaks its promise, so the waiting future completes with an
    // error instead of hanging.
    EXPECT_TRUE(queued.isReady());
    EXPECT_THROW(queued.value(), Futures::BrokenPromise);

    auto released = std::make_shared<int>(7);
    std::weak_ptr<int> watch = released;
    executor.add([keep = std::move(released), &ran] { ran = true; });
    EXPECT_TRUE(watch.expired()); // the capture was released at the add
    EXPECT_TRUE(executor.run(1.0, 1.0));
    EXPECT_FALSE(ran);
}

TEST(LimitedTimeExecutorTest, ContinuationsViaTheExecutorRunWhenItRuns)
{
    LimitedTimeExecutor executor;
    std::thread::id where;
    auto future = Futures::makeFuture(20).via(&executor).thenValue([&](int v) {
        where = std::this_thread::get_id();
        return v + 1;
    });
    EXPECT_FALSE(future.isReady());
    std::thread([&] { executor.run(1.0, 1.0); }).join();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(future.value(), 21);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(MainThreadTest, TheProcessWideExecutorRunsOnlyOnTheMainThread)
{
    // The threadsafe style re-executes the test binary for the death tests, which start threads of
    // their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LimitedTimeExecutor* executor = Varnet::mainThread();
    EXPECT_TRUE(executor->run(1.0, 1.0));
#ifdef BREVIA_THREAD_CHECKS
    EXPECT_DEATH(std::thread([&] { executor->run(1.0, 1.0); }).join(),
                 "Thread check failed: .*LimitedTimeExecutor::run.* called on thread [0-9]+ .*, but it belongs to the "
                 "main thread");
    // Nobody else runs it, so the main thread blocking on it would wait for ever.
    EXPECT_DEATH(
        {
            // A wait that hangs instead of aborting ends at a deadline, without the expected message.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                // _Exit ends the child without static destructors, even while its main thread is
                // still blocked in get().
                std::_Exit(3);
            }).detach();
            Futures::via(executor, [] { return 1; }).get();
        },
        "Future<.*>::get.* called on the main thread");
#endif
    auto fromWorker = Futures::via(executor, [] { return 2; });
    int result = 0;
    std::thread waiter([&] { result = fromWorker.get(); });
    // The task was queued before the waiter started, so one run() completes it whether or not
    // get() has been reached.
    executor->run(1.0, 1.0);
    waiter.join();
    EXPECT_EQ(result, 2);
}

TEST(MainThreadTest, BothNamesAreTheSameProcessWideExecutor)
{
    EXPECT_NE(Varnet::mainThread(), nullptr);
    EXPECT_EQ(Varnet::mainThread(), Varnet::beforeInput());
}

// Writes the destroying thread's id through diedOn, which has to outlive the object.
struct Tracked {
    explicit Tracked(std::thread::id* diedOn) : diedOn(diedOn) {}
    ~Tracked() { *diedOn = std::this_thread::get_id(); }
    std::thread::id* diedOn;
};

TEST(DeleteLaterTest, ReleasesTheLastReferenceOnTheRunningThreadAfterOtherWork)
{
    std::thread::id diedOn;
    auto named = std::make_shared<Tracked>(&diedOn);
    std::weak_ptr<Tracked> watch = named;
    std::vector<int> order;
    std::thread([&] {
        // Takes over the caller's reference and leaves the pointer null, so the worker is not the
        // one that lets go last.
        Varnet::deleteLaterInMainThread(named);
        EXPECT_EQ(named, nullptr);
    }).join();
    // Queued after the release but at priority 0; a 1 records that the object was still alive when
    // this ran.
    Varnet::mainThread()->add([&] { order.push_back(watch.expired() ? 0 : 1); });
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(Varnet::mainThread()->run(1.0, 1.0));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(diedOn, std::this_thread::get_id());
    EXPECT_EQ(order, std::vector<int>{1}); // lowest priority: after the normal task
}

TEST(DeleteLaterTest, TemporaryFormAndSharedOwners)
{
    std::thread::id diedOn;
    auto object = std::make_shared<Tracked>(&diedOn);
    std::weak_ptr<Tracked> watch = object;
    Varnet::deleteLaterInMainThread(std::shared_ptr<Tracked>(object));
    EXPECT_TRUE(Varnet::mainThread()->run(1.0, 1.0));
    EXPECT_FALSE(watch.expired()); // another owner remains
    Varnet::deleteLaterInMainThread(std::move(object));
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(Varnet::mainThread()->run(1.0, 1.0));
    EXPECT_TRUE(watch.expired());
}

TEST(MainThreadDriverTest, RunsTheExecutorFromTheEventLoop)
{
    LimitedTimeExecutor executor;
    QEventLoop loop;
    bool ran = false;
    // Declared last, so it is destroyed before the executor it points to.
    Varnet::MainThreadDriver driver(&executor);
    std::thread([&] {
        executor.add([&] {
            ran = true;
            loop.quit();
        });
    }).join();
    // Without a deadline a task that is not run would leave exec() waiting for ever; after it, ran
    // is still false and the check fails.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // deadline
    loop.exec();
    EXPECT_TRUE(ran);
}

} // namespace

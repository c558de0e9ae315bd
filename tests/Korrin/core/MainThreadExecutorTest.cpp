/*
 * Checks in which order, how often and on which thread queued functions run. Functions are added
 * from the main thread or others and run when the main thread calls run or drain, when a driver
 * does it from the Qt event loop, or when the executor goes away. run takes one batch, drain also
 * takes what is added meanwhile, and both return how many functions they ran. Most tests queue
 * functions that record themselves and compare the record.
 */
#include "core/MainThreadExecutor.h"

#include "core/MainThreadExecutorDriver.h"
#include "futures/Future.h"
#include "support/ThreadCheckDeathTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Korrin::MainThreadExecutor;
using Korrin::MainThreadExecutorDriver;

// A Qt application for the tests that run the event loop, unless one exists already.
struct ApplicationScope {
    ApplicationScope()
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives. Both are
    // members declared before app, so they are destroyed after it.
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

TEST(MainThreadExecutorTest, EmptyQueueRunsNothing)
{
    MainThreadExecutor executor;
    EXPECT_EQ(executor.run(), 0u);
    EXPECT_EQ(executor.drain(), 0u);
}

TEST(MainThreadExecutorTest, RunTakesOnlyWhatWasQueuedAtItsStart)
{
    MainThreadExecutor executor;
    std::vector<int> order;
    executor.add([&] {
        order.push_back(1);
        executor.add([&] {
            order.push_back(3);
            executor.add([&] { order.push_back(4); });
        });
    });
    executor.add([&] { order.push_back(2); });

    // The function recording 3 is added while the first one runs. It lands behind the one
    // recording 2 and waits for the next call, so this batch is two.
    EXPECT_EQ(executor.run(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(executor.run(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(executor.drain(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MainThreadExecutorTest, DrainRunsChainsToTheEnd)
{
    MainThreadExecutor executor;
    int count = 0;
    // The queued lambdas call step by reference, so it has to outlive the drain. Calls 1 to 9 each
    // add a follow-up and the tenth does not, which makes ten.
    std::function<void()> step = [&] {
        if (++count < 10)
            executor.add([&] { step(); });
    };
    executor.add([&] { step(); });
    EXPECT_EQ(executor.drain(), 10u);
    EXPECT_EQ(count, 10);
}

TEST(MainThreadExecutorTest, AddsFromOtherThreadsKeepTheirOrder)
{
    MainThreadExecutor executor;
    std::vector<int> seen; // only touched by the running (this) thread
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The value holds both the thread and the position, as i stays below 1000: 2003 is
            // function 3 of thread 2.
            for (int i = 0; i < 500; ++i)
                executor.add([&seen, t, i] { seen.push_back(t * 1000 + i); });
        });
    }
    uint64_t ran = 0;
    for (auto& thread : threads)
        thread.join();
    ran += executor.drain();
    EXPECT_EQ(ran, 2000u);
    ASSERT_EQ(seen.size(), 2000u);
    // Functions of different threads may interleave in any way, so order is checked per thread.
    // Starting at -1 lets position 0 pass.
    std::vector<int> last(4, -1);
    for (int value : seen) {
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}

TEST(MainThreadExecutorTest, ThrowingFunctionDoesNotLoseTheRestOfTheBatch)
{
    MainThreadExecutor executor;
    bool after = false;
    executor.add([] { throw std::runtime_error("boom"); });
    executor.add([&] { after = true; });
    // The throwing function counts as run, and its exception does not come out of run.
    EXPECT_EQ(executor.run(), 2u);
    EXPECT_TRUE(after);
}

TEST(MainThreadExecutorTest, DestructorRunsWhatIsStillQueuedIncludingFollowUps)
{
    // Declared outside the block, since the functions write to it while the executor is being
    // destroyed. The follow-up is added during that destruction and must still run: two queued
    // plus one makes three.
    int ran = 0;
    {
        MainThreadExecutor executor;
        executor.add([&] {
            ++ran;
            executor.add([&] { ++ran; });
        });
        executor.add([&] { ++ran; });
    }
    EXPECT_EQ(ran, 3);
}

using MainThreadExecutorDeathTest = TestSupport::ThreadCheckDeathTest;

TEST_F(MainThreadExecutorDeathTest, RunningOrBlockingOnTheQueueFromTheWrongThreadAborts)
{
    MainThreadExecutor executor;
    // EXPECT_DEATH runs its statement in a child process. What is queued there never reaches this
    // executor, so the drain at the end finds nothing.
    EXPECT_DEATH(std::thread([&] { executor.run(); }).join(),
                 "Thread check failed: .*MainThreadExecutor::run.* called on thread [0-9]+ .*, but it belongs to the "
                 "main thread");
    EXPECT_DEATH(std::thread([&] { executor.drain(); }).join(), "MainThreadExecutor::run");
    // Only the main thread runs the queue, so the main thread waiting for it would wait for ever.
    EXPECT_DEATH(
        {
            // A wait that hangs instead of aborting ends at a deadline, without the expected message.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                // _Exit ends the process at once, without exit handlers or static destructors,
                // although the main thread is still blocked.
                std::_Exit(3);
            }).detach();
            Futures::via(&executor, [] { return 1; }).get();
        },
        "Future<.*>::get.* called on the main thread [0-9]+ .*, which must itself run the step");
    EXPECT_EQ(executor.drain(), 0u);
}

TEST(MainThreadExecutorTest, OtherThreadsMayBlockOnWorkTheMainThreadRuns)
{
    MainThreadExecutor executor;
    // The function is queued before the waiter starts, so run finds it whether or not the waiter
    // is already blocked in get.
    auto future = Futures::via(&executor, [] { return 5; });
    int result = 0;
    std::thread waiter([&] { result = future.get(); });
    EXPECT_EQ(executor.run(), 1u);
    waiter.join();
    EXPECT_EQ(result, 5);
}

TEST(MainThreadExecutorTest, DriverRunsTheQueueFromTheEventLoop)
{
    const ApplicationScope application;

    auto executor = std::make_shared<MainThreadExecutor>();
    QEventLoop loop;
    bool ran = false;
    std::thread::id runner;
    {
        MainThreadExecutorDriver driver(executor);
        std::thread producer([&] {
            executor->add([&] {
                ran = true;
                runner = std::this_thread::get_id();
                loop.quit();
            });
        });
        // The function is queued before the loop starts, so the driver's wake-up has to last until
        // exec handles it.
        producer.join();
        // If the queue is never run, the loop ends after five seconds with ran still false, and
        // the test fails instead of hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit); // deadline, not a wait
        loop.exec();
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(runner, std::this_thread::get_id());
    // The driver released its reference; the owner's is the last one.
    EXPECT_EQ(executor.use_count(), 1);
}

} // namespace

TEST(MainThreadExecutorTest, LastReferenceGoneOnAnotherThreadLeavesTheQueueToTheMainThread)
{
    const ApplicationScope application;

    // A pool task holds the executor for an add while its owner lets go: the task's reference is the last.
    auto executor = std::make_shared<MainThreadExecutor>();
    // Taken before the move below empties executor; it shows later whether the object is gone.
    std::weak_ptr<MainThreadExecutor> weak = executor;
    std::vector<std::thread::id> runners;
    std::thread task([&, held = std::move(executor)]() mutable {
        held->add([&] { runners.push_back(std::this_thread::get_id()); });
        held->add([&] { runners.push_back(std::this_thread::get_id()); });
        held.reset();
    });
    task.join();
    EXPECT_TRUE(weak.expired());
    // The executor is gone, yet its functions did not run on the task's thread. They wait for the
    // main thread's event processing, which is why an application must exist.
    EXPECT_TRUE(runners.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(runners, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

/*
 * Checks an executor that runs queued functions on one worker thread: their order, the ways of
 * stopping, what becomes of functions that never run, futures, exceptions and the idle hook. Most
 * tests hold the worker inside a first function with a Gate, arrange the queue meanwhile, then
 * open the gate and compare what a Recorder collected. DropWitness counts the functions destroyed.
 * Results are read after waitForCount() or after stop() or the destructor has returned, since the
 * worker writes them from its own thread.
 */
#include "core/SingleThreadExecutor.h"

#include "futures/BrokenPromise.h"
#include "futures/Future.h"

#include "support/Gate.h"
#include "support/ThreadCheckDeathTest.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Korrin::SingleThreadExecutor;
using TestSupport::Gate;
using namespace std::chrono_literals;

// A shared record of events, waited on with a deadline instead of sleeping.
class Recorder {
public:
    void push(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
        m_changed.notify_all();
    }
    // Returns false if the deadline passes with too few values. The condition is tested before
    // waiting, so values pushed earlier count and no notification can be missed.
    bool waitForCount(size_t count, std::chrono::milliseconds deadline = 5000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_values.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can go through it while the worker is
    // still pushing.
    std::vector<int> values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_values;
};

// Counts destructions, so tests see functions destroyed without running.
struct DropWitness {
    explicit DropWitness(std::shared_ptr<std::atomic<int>> drops) : drops(std::move(drops)) {}
    // Leaves the source with a null pointer, so passing a function along the queue does not count
    // as a drop. Declaring this constructor also removes copying, so the executor has to accept
    // functions that can only be moved.
    DropWitness(DropWitness&& other) noexcept : drops(std::move(other.drops)) {}
    ~DropWitness()
    {
        if (drops)
            ++*drops;
    }
    std::shared_ptr<std::atomic<int>> drops;
};

TEST(SingleThreadExecutorTest, FunctionsQueuedBeforeStartRunInOrderOnOneWorkerThread)
{
    SingleThreadExecutor executor("worker");
    Recorder recorder;
    std::mutex idsMutex;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 20; ++i) {
        executor.add([&, i] {
            {
                // The id is stored before the value is pushed, so all 20 ids are present once the
                // recorder holds 20 values.
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.push_back(std::this_thread::get_id());
            }
            recorder.push(i);
        });
    }
    EXPECT_FALSE(executor.isEmptyQueue());
    EXPECT_TRUE(executor.start());
    EXPECT_TRUE(executor.start()); // already running: still true
    ASSERT_TRUE(recorder.waitForCount(20));
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(recorder.values(), expected);
    executor.stop();
    for (const auto& id : ids) {
        EXPECT_EQ(id, ids.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SingleThreadExecutorTest, AddsFromManyThreadsAllRunAndKeepPerThreadOrder)
{
    SingleThreadExecutor executor("worker");
    executor.start();
    Recorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                executor.add([&recorder, t, i] { recorder.push(t * 1000 + i); });
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(recorder.waitForCount(1000));
    // Starts at -1 so that count 0 of each thread passes the strict comparison.
    std::vector<int> last(4, -1);
    for (int value : recorder.values()) {
        const int t = value / 1000;
        EXPECT_GT(value % 1000, last[t]);
        last[t] = value % 1000;
    }
}

TEST(SingleThreadExecutorTest, PrependRunsAfterTheRunningBatchBeforeEverythingWaiting)
{
    SingleThreadExecutor executor("worker");
    Recorder recorder;
    Gate gate;
    Recorder started;
    executor.add([&] {
        started.push(0);
        gate.wait();
        recorder.push(1);
    });
    executor.add([&] { recorder.push(2); }); // same batch as the blocked function
    executor.start();
    // The worker must have taken its first batch before anything else is added. Otherwise 4 and 5
    // could join that batch and 3 would no longer have a fixed place.
    ASSERT_TRUE(started.waitForCount(1));
    executor.add([&] { recorder.push(4); });
    executor.add([&] { recorder.push(5); });
    executor.prepend([&] { recorder.push(3); });
    gate.open();
    ASSERT_TRUE(recorder.waitForCount(5));
    EXPECT_EQ(recorder.values(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SingleThreadExecutorTest, StopAsyncRunsEverythingQueuedThenDropsLaterAdds)
{
    SingleThreadExecutor executor("worker");
    Recorder recorder;
    Gate gate;
    // Holds the worker, so the function added after stopAsync() surely arrives before the worker
    // can end.
    executor.add([&] { gate.wait(); });
    for (int i = 0; i < 10; ++i)
        executor.add([&, i] { recorder.push(i); });
    executor.start();
    executor.stopAsync();
    executor.add([&] { recorder.push(10); }); // added before the worker ends: still runs
    gate.open();
    executor.stop();
    // The ten functions queued before the stop and the one added after it make 11. stop() has
    // waited for the worker, so no deadline is needed here.
    EXPECT_EQ(recorder.values().size(), 11u);
    EXPECT_TRUE(executor.isClosed());

    auto drops = std::make_shared<std::atomic<int>>(0);
    bool ran = false;
    executor.add([&ran, witness = DropWitness(drops)] { ran = true; });
    EXPECT_EQ(drops->load(), 1); // destroyed at once, not kept
    EXPECT_FALSE(ran);
    EXPECT_TRUE(executor.isEmptyQueue());
}

TEST(SingleThreadExecutorTest, StopNowFinishesTheCurrentFunctionAndDestroysTheRestUnrun)
{
    SingleThreadExecutor executor("worker");
    Recorder recorder;
    Recorder started;
    Gate gate;
    auto drops = std::make_shared<std::atomic<int>>(0);
    executor.add([&] {
        started.push(0);
        gate.wait();
        recorder.push(0);
    });
    // These are queued before the start and so belong to the same batch as the blocked function.
    // stopNow() must therefore also drop functions that the worker has already taken from the
    // queue.
    for (int i = 1; i < 5; ++i)
        executor.add([&recorder, i, witness = DropWitness(drops)] { recorder.push(i); });
    executor.start();
    ASSERT_TRUE(started.waitForCount(1));
    // Returns while the gate is still closed, so it does not wait for the running function; if it
    // did, the gate would never be opened.
    executor.stopNow();
    gate.open();
    executor.stop();
    EXPECT_EQ(recorder.values(), std::vector<int>{0});
    EXPECT_EQ(drops->load(), 4);

    executor.add([&recorder, witness = DropWitness(drops)] { recorder.push(9); });
    executor.prepend([&recorder, witness = DropWitness(drops)] { recorder.push(9); });
    // The 4 dropped by stopNow() and the two refused here make 6, so add() and prepend() both
    // destroy their function at once when the executor is closed.
    EXPECT_EQ(drops->load(), 6);
    EXPECT_EQ(recorder.values(), std::vector<int>{0});
}

TEST(SingleThreadExecutorTest, DroppedWorkBreaksTheFuturesWaitingOnIt)
{
    SingleThreadExecutor executor("worker");
    Gate gate;
    Recorder started;
    executor.add([&] {
        started.push(0);
        gate.wait();
    });
    executor.start();
    ASSERT_TRUE(started.waitForCount(1));
    bool ran = false;
    // The worker is still held by the gate, so this work is waiting in the queue when stopNow()
    // drops it. The future then completes with BrokenPromise instead of leaving its holder
    // waiting.
    auto queued = Futures::via(&executor, [&] { ran = true; return 1; });
    executor.stopNow();
    gate.open();
    executor.stop();
    ASSERT_TRUE(queued.isReady());
    EXPECT_THROW(queued.value(), Futures::BrokenPromise);

    auto late = Futures::via(&executor, [&] { ran = true; });
    ASSERT_TRUE(late.isReady()); // destroyed at the add, not kept
    EXPECT_THROW(late.value(), Futures::BrokenPromise);
    EXPECT_FALSE(ran);
}

TEST(SingleThreadExecutorTest, FuturesContinueOnTheWorker)
{
    SingleThreadExecutor executor("worker");
    executor.start();
    std::thread::id where;
    auto future = Futures::via(&executor, [&] {
        where = std::this_thread::get_id();
        return 41;
    }).thenValue([](int v) { return v + 1; });
    EXPECT_EQ(future.get(), 42);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(SingleThreadExecutorTest, WorkerMayBlockOnAnotherExecutorsWorkAndOthersOnItsOwn)
{
    SingleThreadExecutor first("first");
    SingleThreadExecutor second("second");
    first.start();
    second.start();
    // The worker of first blocks until second has delivered 20, which is allowed because another
    // thread does that work. The chain gives 20 + 1 = 21 and then 42.
    auto chained = Futures::via(&first, [&] { return Futures::via(&second, [] { return 20; }).get() + 1; });
    EXPECT_EQ(std::move(chained).thenValue([](int v) { return v * 2; }).get(), 42);
}

using SingleThreadExecutorDeathTest = TestSupport::ThreadCheckDeathTest;

TEST_F(SingleThreadExecutorDeathTest, BlockingOnItsOwnQueueFromTheWorkerAborts)
{
    EXPECT_DEATH(
        {
            SingleThreadExecutor executor("sql-worker");
            executor.start();
            Recorder finished;
            executor.add([&] {
                // The inner work is queued behind the function that waits for it, on the only
                // thread that could run it. Without the check, get() would never return.
                Futures::via(&executor, [] { return 1; }).get();
                finished.push(1);
            });
            if (!finished.waitForCount(1, 10000ms))
                std::_Exit(3); // stuck: end without the expected message instead of hanging
        },
        "Thread check failed: .*Future<.*>::get.* called on thread [0-9]+ \"sql-worker\", which must itself run the "
        "step that completes the future");
}

TEST(SingleThreadExecutorTest, RestartsAfterEnding)
{
    SingleThreadExecutor executor("worker");
    executor.start();
    executor.stop();
    ASSERT_TRUE(executor.isClosed());
    // Starting again must reopen the queue as well, or the function added below would be destroyed
    // instead of run.
    EXPECT_TRUE(executor.start());
    EXPECT_FALSE(executor.isClosed());
    Recorder recorder;
    executor.add([&] { recorder.push(1); });
    EXPECT_TRUE(recorder.waitForCount(1));
}

TEST(SingleThreadExecutorTest, DestructorRunsEverythingQueued)
{
    Recorder recorder;
    {
        // The recorder stands outside this scope so that it outlives the executor, whose
        // destructor runs what is left of the 50 functions before it returns.
        SingleThreadExecutor executor("worker");
        executor.start();
        for (int i = 0; i < 50; ++i)
            executor.add([&, i] { recorder.push(i); });
    }
    EXPECT_EQ(recorder.values().size(), 50u);
}

TEST(SingleThreadExecutorTest, NeverStartedExecutorDestroysItsQueueUnrun)
{
    auto drops = std::make_shared<std::atomic<int>>(0);
    bool ran = false;
    {
        SingleThreadExecutor executor("worker");
        executor.add([&ran, witness = DropWitness(drops)] { ran = true; });
        // stop() on a never-started executor must not hang.
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(drops->load(), 1);
}

TEST(SingleThreadExecutorTest, QueuedFunctionsMayAddToTheirOwnExecutor)
{
    SingleThreadExecutor executor("worker");
    Recorder recorder;
    executor.start();
    executor.add([&] {
        recorder.push(1);
        // This add comes from the worker itself while it is running a function, so it must neither
        // block nor run the new function before its turn.
        executor.add([&] { recorder.push(2); });
    });
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.values(), (std::vector<int>{1, 2}));
}

TEST(SingleThreadExecutorTest, ThrowingFunctionIsLoggedAndTheNextOneRuns)
{
    std::vector<QByteArray> lines;
    {
        TestSupport::TraceCapture capture;
        {
            SingleThreadExecutor executor("worker");
            Recorder recorder;
            executor.add([] { throw std::runtime_error("disk on fire"); });
            // 42 is not a std::exception and has no text to print, so its log line ends after the
            // word Exception.
            executor.add([] { throw 42; });
            executor.add([&] { recorder.push(1); });
            executor.start();
            EXPECT_TRUE(recorder.waitForCount(1));
        }
        // Read once the executor is gone, when its worker can write no further lines, but while
        // the capture still exists.
        lines = capture.lines();
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        QByteArray("SingleThreadExecutor::childLoop # Exception [disk on fire]")),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), QByteArray("SingleThreadExecutor::childLoop # Exception")),
              lines.end());
}

class IdleCounter : public SingleThreadExecutor {
public:
    IdleCounter() : SingleThreadExecutor("idle") {}
    // Ends the worker before the members below are destroyed. If that were left to the base
    // destructor, onIdle() could run when idles no longer exists.
    ~IdleCounter() override { stop(); }
    Recorder idles;
    std::atomic<bool> queueEmptyAtIdle{true};

protected:
    void onIdle() override
    {
        if (!isEmptyQueue())
            queueEmptyAtIdle = false;
        idles.push(0);
    }
};

TEST(SingleThreadExecutorTest, IdleHookRunsWhenTheQueueIsEmptyAndAgainWhileIdle)
{
    IdleCounter executor;
    Recorder recorder;
    executor.start();
    ASSERT_TRUE(executor.idles.waitForCount(1));
    // The hook may already have run more than once by now, so the target below is set relative to
    // this count.
    const size_t before = executor.idles.values().size();
    executor.add([&] { recorder.push(1); });
    ASSERT_TRUE(recorder.waitForCount(1));
    // After the work the queue is found empty again, and an idle worker wakes within a second.
    EXPECT_TRUE(executor.idles.waitForCount(before + 2, 5000ms));
    EXPECT_TRUE(executor.queueEmptyAtIdle.load());
}

} // namespace

/*
 * Races the futures code on real threads and checks totals that come out wrong if a continuation
 * is lost, run twice or run on the wrong thread. Latches release the competing threads together to
 * make them overlap. Results are compared only after the threads are joined or the collected
 * futures have completed, so the final reads do not race.
 */
#include "futures/Future.h"
#include "futures/ManualExecutor.h"
#include "futures/SerialExecutor.h"
#include "futures/SharedPromise.h"

#include "support/ThreadExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace Futures;
using namespace std::chrono_literals;

namespace {

using TestSupport::ThreadExecutor;

constexpr int kRounds = 200;
constexpr int kPerRound = 64;

// Completion and attachment race on every future; each continuation runs exactly once.
TEST(FuturesStress, CompletingWhileAttaching)
{
    std::atomic<long> sum{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Promise<int>> promises(kPerRound);
        std::vector<Future<int>> futures;
        for (auto& p : promises)
            futures.push_back(p.getFuture());
        // Sized in advance, so the attacher assigns to existing elements and the vector never
        // reallocates.
        std::vector<Future<Unit>> tails(kPerRound);
        std::latch start(2);
        std::thread completer([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerRound; ++i) {
                // Indices 0, 5, ... 60 fail, so both outcomes take part in the race.
                if (i % 5 == 0)
                    promises[i].setException(std::runtime_error("x"));
                else
                    promises[i].setValue(i);
            }
        });
        std::thread attacher([&] {
            // The latch holds each thread until the other arrives; without it one loop could
            // finish before the other begins.
            start.arrive_and_wait();
            for (int i = 0; i < kPerRound; ++i)
                tails[i] = std::move(futures[i]).thenTry([&](Try<int>&& t) {
                    sum.fetch_add(t.hasValue() ? t.value() : -1);
                });
        });
        completer.join();
        attacher.join();
        // With no executor involved, a continuation runs on the attaching or the completing
        // thread, so after both joins none is outstanding.
        for (auto& tail : tails)
            ASSERT_TRUE(tail.isReady());
    }
    // The values 0 to 63 add up to 2016. The 13 failing indices take away their own sum of 390 and
    // add -1 each, which leaves 2016 - 390 - 13 = 1613 per round.
    long expected = 0;
    for (int i = 0; i < kPerRound; ++i)
        expected += i % 5 == 0 ? -1 : i;
    EXPECT_EQ(sum.load(), expected * kRounds);
}

// Chains hop between executors backed by real threads; every step runs on the executor it was
// sent to, and the value survives the hops.
TEST(FuturesStress, ViaHopsBetweenWorkerThreads)
{
    constexpr int kWorkers = 3;
    constexpr int kChains = 300;
    constexpr int kHops = 12;
    std::vector<std::unique_ptr<ThreadExecutor>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(std::make_unique<ThreadExecutor>());
    std::atomic<int> wrongThread{0};

    std::vector<Future<int>> chains;
    for (int c = 0; c < kChains; ++c) {
        Future<int> f = via(workers[c % kWorkers].get(), [c] { return c; });
        for (int h = 1; h <= kHops; ++h) {
            // Neighbouring hops use different workers: chain 0 starts on worker 0, then visits 1,
            // 2, 0 and so on.
            ThreadExecutor* target = workers[(c + h) % kWorkers].get();
            f = std::move(f).via(target).thenValue([target, &wrongThread](int v) {
                if (std::this_thread::get_id() != target->threadId())
                    wrongThread.fetch_add(1);
                // Each hop adds one, so chain 5 ends at 5 + 12 = 17 and a skipped or repeated step
                // changes the result.
                return v + 1;
            });
        }
        chains.push_back(std::move(f));
    }
    // The results keep the order of the chains, which is why all[c] can be compared with c.
    auto all = collect(std::move(chains)).get(60000ms);
    for (int c = 0; c < kChains; ++c)
        ASSERT_EQ(all[c], c + kHops);
    EXPECT_EQ(wrongThread.load(), 0);
}

// Many threads take futures from one shared promise while another fulfils it.
TEST(FuturesStress, SharedPromiseFanOut)
{
    constexpr int kTakers = 4;
    constexpr int kPerTaker = 50;
    for (int round = 0; round < kRounds / 4; ++round) {
        SharedPromise<std::shared_ptr<int>> promise;
        std::atomic<int> seen{0};
        // One more than the takers, because this thread also waits before it fulfils the promise.
        std::latch start(kTakers + 1);
        std::vector<std::thread> takers;
        for (int t = 0; t < kTakers; ++t) {
            takers.emplace_back([&] {
                start.arrive_and_wait();
                // A future taken before setValue gets its continuation run by the fulfilment, a
                // later one is complete from the start. Each adds 1 to seen, so 4 * 50 = 200 is
                // due either way.
                for (int i = 0; i < kPerTaker; ++i)
                    promise.getFuture().thenValue([&](std::shared_ptr<int> v) { seen.fetch_add(*v); });
            });
        }
        start.arrive_and_wait();
        promise.setValue(std::make_shared<int>(1));
        for (auto& t : takers)
            t.join();
        ASSERT_EQ(seen.load(), kTakers * kPerTaker);
    }
}

// Adds from many threads, a serial executor over a worker pool, and a manual executor run
// concurrently with the adds.
TEST(FuturesStress, ExecutorsUnderConcurrentAdds)
{
    constexpr int kThreads = 4;
    constexpr int kAdds = 500;
    ManualExecutor manual;
    ThreadExecutor w1, w2;
    SerialExecutor serial(getKeepAliveToken(w1));
    std::atomic<int> manualRan{0};
    // Left non-atomic on purpose of the check: tasks that overlapped could lose increments and
    // miss the final 2000.
    long serialCounter = 0; // touched only by serial tasks
    std::vector<Future<Unit>> serialDone;
    std::mutex doneMutex;
    std::atomic<bool> adding{true};

    std::thread runner([&] {
        while (adding.load())
            manual.run();
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i) {
                manual.add([&] { manualRan.fetch_add(1); });
                auto f = via(&serial, [&] { ++serialCounter; }).via(&w2).thenValue([] {});
                // Four adders append to the same vector.
                std::lock_guard lock(doneMutex);
                serialDone.push_back(std::move(f));
            }
        });
    }
    for (auto& t : adders)
        t.join();
    // Cleared only after the adders have finished. The runner may leave after a pass that missed
    // the last tasks, so drain() picks up the rest on this thread.
    adding = false;
    runner.join();
    manual.drain();
    // Waiting for every chain ensures that all serial tasks have ended before serialCounter is
    // read here.
    collectAll(std::move(serialDone)).get(60000ms);
    EXPECT_EQ(manualRan.load(), kThreads * kAdds);
    EXPECT_EQ(serialCounter, kThreads * kAdds);
}

// Blocking waiters on other threads wake when a promise completes.
TEST(FuturesStress, BlockingGetAcrossThreads)
{
    for (int round = 0; round < kRounds; ++round) {
        Promise<int> promise;
        auto future = promise.getFuture();
        // The waiter refers to this round's future and loop variable, so it is joined before
        // either changes. get() may begin before or after setValue, and both orders must deliver
        // the value.
        std::thread waiter([&] { EXPECT_EQ(future.get(), round); });
        promise.setValue(round);
        waiter.join();
    }
}

} // namespace

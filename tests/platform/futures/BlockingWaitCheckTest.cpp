/*
 * Checks the guard that aborts a thread when it blocks on a future whose completing step that same
 * thread still has to run. Test bodies go through onWorker, so their waits happen on the
 * executor's own thread. Waits that can never end are expected to die, waits that another thread
 * can satisfy must succeed, and waits with a time limit simply run out.
 */
#include "futures/Future.h"
#include "futures/Promise.h"

#include "support/ThreadCheckDeathTest.h"
#include "support/ThreadExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace Futures;

namespace {

using namespace std::chrono_literals;
using TestSupport::ThreadExecutor;

// Runs 'body' as a function of a worker executor and waits (bounded) for it to return.
void onWorker(ThreadExecutor& executor, std::function<void()> body)
{
    Promise<Unit> done;
    auto finished = done.getFuture();
    // The lambda borrows body and done from this frame, so the frame must not be left before the
    // worker signals; if the signal does not come in time, the process ends.
    executor.add([&] {
        body();
        done.setValue();
    });
    if (!finished.wait(10s).isReady())
        std::_Exit(3); // stuck: end without the expected message instead of hanging
    finished.get();
}

struct BlockingWait {
    const char* name;
    std::function<void(Future<int>&&)> wait;
};

class BlockingWaitOnOwnWorker : public TestSupport::ThreadCheckDeathTest,
                                public ::testing::WithParamInterface<BlockingWait> {
};

TEST_P(BlockingWaitOnOwnWorker, AbortsInsteadOfWaitingForEver)
{
    // The executor is created inside the death statement because a forked child keeps only the
    // forking thread, so a worker started outside would not exist there.
    EXPECT_DEATH(
        {
            ThreadExecutor executor;
            onWorker(executor, [&] { GetParam().wait(via(&executor, [] { return 1; })); });
        },
        "Thread check failed: .*Futures::Future<.*>::(get|wait).* called on thread [0-9]+ \".*\", which must itself "
        "run the step that completes the future");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BlockingWaitOnOwnWorker,
    ::testing::Values(
        BlockingWait{"get", [](Future<int>&& f) { f.get(); }},
        BlockingWait{"wait", [](Future<int>&& f) { f.wait(); }},
        BlockingWait{"continuation", [](Future<int>&& f) { std::move(f).thenValue([](int v) { return v; }).get(); }},
        BlockingWait{"semiFuture", [](Future<int>&& f) { SemiFuture<int>(std::move(f)).get(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockingWaitCheck, GetFromAnotherThreadWaitsForTheWorker)
{
    ThreadExecutor executor;
    EXPECT_EQ(via(&executor, [] { return 7; }).get(), 7);
    EXPECT_EQ(via(&executor, [] { return 8; }).wait().value(), 8);
}

TEST(BlockingWaitCheck, WorkerMayWaitForWhatItDoesNotHaveToRun)
{
    ThreadExecutor executor;

    // Complete already.
    auto done = via(&executor, [] { return 1; });
    // Waiting here first guarantees that the result is stored before the worker asks for it, so
    // its get() has nothing left to run.
    done.wait();
    onWorker(executor, [&] { EXPECT_EQ(done.get(), 1); });

    // Bound to the worker, but completed by another thread.
    Promise<int> promise;
    // via() only chooses where later steps run; no step is queued on the worker, so blocking it
    // holds nothing up.
    auto bound = promise.getFuture().via(&executor);
    std::thread setter;
    onWorker(executor, [&] {
        setter = std::thread([&] { promise.setValue(2); });
        EXPECT_EQ(bound.get(), 2);
    });
    setter.join();

    // The step ran on the worker and handed over to a future another thread completes.
    Promise<int> inner;
    auto flattened = via(&executor, [&] { return inner.getFuture(); });
    std::thread innerSetter;
    onWorker(executor, [&] {
        innerSetter = std::thread([&] { inner.setValue(3); });
        EXPECT_EQ(flattened.get(), 3);
    });
    innerSetter.join();
}

TEST(BlockingWaitCheck, TimedWaitOnTheOwnWorkerTimesOut)
{
    ThreadExecutor executor;
    onWorker(executor, [&] {
        // This step queues behind the body that is running now, so it cannot start until the body
        // returns and both limits must expire.
        auto pending = via(&executor, [] { return 4; });
        EXPECT_THROW(pending.get(10ms), FutureTimeout);
        EXPECT_FALSE(pending.wait(1ms).isReady());
    });
}

} // namespace

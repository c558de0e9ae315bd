/*
 * Checks how one shared promise feeds several futures, and how a semi-future runs its deferred
 * steps with and without an executor. The shared promise cases cover futures taken before and
 * after completion, destruction without an outcome, and a continuation that calls back into the
 * promise. The semi-future case reads the manual executor's counts to tell queued steps from steps
 * that ran inline.
 */
#include "futures/Future.h"
#include "futures/ManualExecutor.h"
#include "futures/SemiFuture.h"
#include "futures/SharedPromise.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace Futures;
using namespace std::chrono_literals;

namespace {

TEST(SharedPromise, FuturesBeforeAndAfterFulfilmentAllSeeTheOutcome)
{
    SharedPromise<std::string> promise;
    auto before1 = promise.getFuture();
    auto before2 = promise.getFuture();
    EXPECT_FALSE(promise.isFulfilled());
    std::thread setter([&] { promise.setValue("ok"); });
    // The setter thread may still be inside setValue when this get returns, so the join comes
    // before the checks on the promise and on before2.
    EXPECT_EQ(before1.get(5000ms), "ok");
    setter.join();
    EXPECT_TRUE(promise.isFulfilled());
    EXPECT_EQ(before2.value(), "ok");
    auto after = promise.getFuture();
    EXPECT_EQ(after.value(), "ok");
    EXPECT_EQ(after.getExecutor(), nullptr);
    EXPECT_THROW(promise.setValue("again"), PromiseAlreadySatisfied);

    SharedPromise<int> failing;
    auto early = failing.getFuture();
    failing.setException(std::out_of_range("range"));
    EXPECT_THROW(early.value(), std::out_of_range);
    EXPECT_THROW(failing.getFuture().value(), std::out_of_range);
}

TEST(SharedPromise, DestructionBreaksWaitersAndContinuationsMayReenter)
{
    // Declared outside the block so that it outlives the promise.
    Future<Unit> waiting;
    {
        SharedPromise<Unit> promise;
        waiting = promise.getFuture();
    }
    EXPECT_THROW(waiting.value(), BrokenPromise);

    // A waiter's continuation may take another future from the same promise.
    SharedPromise<int> promise;
    std::optional<int> late;
    // The inner getFuture runs while setValue is still on the stack. It would hang if
    // continuations were called under a non-recursive lock that getFuture also takes.
    promise.getFuture().thenValue([&](int) { late = promise.getFuture().value(); });
    promise.setValue(7);
    EXPECT_EQ(late, 7);
}

TEST(SemiFuture, DeferredStepsRunInlineAndViaBinds)
{
    // 2 * 3 = 6 passes the error step untouched; had that step run, the value would be 0.
    auto semi = makeSemiFuture(2).deferValue([](int v) { return v * 3; }).deferError([](exception_wrapper) {
        return 0;
    });
    static_assert(std::is_same_v<decltype(semi), SemiFuture<int>>);
    EXPECT_TRUE(semi.isReady());
    EXPECT_EQ(semi.value(), 6);

    ManualExecutor manual;
    auto bound = std::move(semi).via(&manual).thenValue([](int v) { return v + 1; });
    EXPECT_EQ(bound.getExecutor(), &manual);
    // Exactly one task was queued, and it computes 6 + 1 = 7.
    EXPECT_EQ(manual.run(), 1u);
    EXPECT_EQ(bound.value(), 7);

    auto failed = makeSemiFuture<int>(std::invalid_argument("bad field"))
                      .deferError(tag<std::invalid_argument>, [](const std::invalid_argument& e) {
                          return int(std::string(e.what()).size());
                      });
    // "bad field" has nine characters.
    EXPECT_EQ(failed.get(), 9);

    // A future with an executor becomes a semi-future without one.
    SemiFuture<int> fromFuture = makeFuture(1).via(&manual);
    bool ran = false;
    // Had the executor been kept, this step would wait in its queue and ran would still be false.
    auto step = std::move(fromFuture).deferValue([&](int) { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(manual.pending(), 0u);
    EXPECT_TRUE(step.hasValue());
}

} // namespace

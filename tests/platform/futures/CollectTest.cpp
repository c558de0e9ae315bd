/*
 * Checks how collectAll and collect combine a vector of futures: collectAll waits for each input
 * and keeps its outcome as a Try, collect gives plain values or the first exception to arrive. The
 * tests hand the futures over, then complete the matching promises out of order.
 */
#include "futures/Future.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Futures;
using namespace std::chrono_literals;

namespace {

struct Inputs {
    std::vector<Promise<int>> promises;
    std::vector<Future<int>> futures;

    explicit Inputs(int count) : promises(count)
    {
        for (auto& p : promises)
            futures.push_back(p.getFuture());
    }
};

TEST(CollectAll, KeepsInputOrderAndWaitsForEveryOutcome)
{
    Inputs in(4);
    auto all = collectAll(std::move(in.futures));
    in.promises[3].setValue(3);
    in.promises[1].setException(std::runtime_error("one"));
    in.promises[0].setValue(0);
    EXPECT_FALSE(all.isReady()) << "one input still open";

    std::thread::id completedOn;
    auto observed = std::move(all).thenValue([&](std::vector<Try<int>> results) {
        completedOn = std::this_thread::get_id();
        return results;
    });
    // Erasing element 2 move-assigns the fulfilled promise 3 over it. That drops the open promise,
    // which completes its future with BrokenPromise on this thread.
    std::thread last([&] { in.promises.erase(in.promises.begin() + 2); }); // broken
    last.join();

    const auto& results = observed.value();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].value(), 0);
    EXPECT_EQ(results[1].exception().what(), "one");
    EXPECT_TRUE(results[2].exception().is_compatible_with<BrokenPromise>());
    EXPECT_EQ(results[3].value(), 3);
    EXPECT_NE(completedOn, std::this_thread::get_id()) << "continues on the thread completing the last input";

    // With no inputs there is nothing to wait for, so the result is ready at once and empty.
    EXPECT_TRUE(collectAll(std::vector<Future<int>>()).value().empty());
}

TEST(Collect, ValuesInInputOrderOrTheFirstFailure)
{
    Inputs ok(3);
    auto values = collect(std::move(ok.futures));
    ok.promises[2].setValue(2);
    ok.promises[0].setValue(0);
    EXPECT_FALSE(values.isReady());
    ok.promises[1].setValue(1);
    EXPECT_EQ(values.value(), (std::vector<int>{0, 1, 2}));

    Inputs failing(3);
    auto failed = collect(std::move(failing.futures));
    // The input with the highest index fails first, which shows that arrival order decides and not
    // input order. The outcomes set afterwards leave the result unchanged.
    failing.promises[2].setException(std::runtime_error("second input to fail is later"));
    ASSERT_TRUE(failed.isReady()) << "the first failure completes it at once";
    failing.promises[0].setException(std::runtime_error("later"));
    failing.promises[1].setValue(1);
    EXPECT_EQ(failed.result().exception().what(), "second input to fail is later");

    EXPECT_TRUE(collect(std::vector<Future<int>>()).value().empty());
}

} // namespace

/*
 * Checks how Varnet::collectErrors turns a vector of futures into a single one that succeeds or
 * carries a combined failure. Table rows pass through outcome(), which makes an already completed
 * future from a text, and the joined message is compared with the expected one. The remaining
 * tests cover a lone failure, whose exception type has to survive, and promises fulfilled late,
 * where the result must stay pending until the last one completes.
 */
#include "varnet/CollectErrors.h"

#include "futures/Future.h"
#include "futures/Promise.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Futures::Future;
using Futures::Unit;

// Derives from std::logic_error through std::invalid_argument, so a failure rebuilt as
// std::runtime_error could not pass for it.
struct CustomError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// One input: "" succeeds, "#" fails with a non-standard exception, any other text fails with it.
Future<Unit> outcome(const std::string& text)
{
    if (text.empty())
        return Futures::makeFuture();
    // The thrown int has no what(), so this input contributes a failure without a text.
    if (text == "#")
        return Futures::makeFuture<Unit>(Futures::exception_wrapper(std::make_exception_ptr(42)));
    return Futures::makeFuture<Unit>(std::runtime_error(text));
}

TEST(CollectErrorsTest, JoinsDistinctFailureTextsInFutureOrder)
{
    struct Case {
        std::vector<std::string> inputs;
        std::string expected; // empty: success
    };
    // In {x, #, y, x} the # adds no text and the second x is a duplicate, which leaves "x, y"; two
    // # leave the bare prefix.
    const Case cases[] = {
        {{}, ""},
        {{"", ""}, ""},
        {{"x", "", "y"}, "Operation failed: x, y"},
        {{"y", "x"}, "Operation failed: y, x"},
        {{"x", "x"}, "Operation failed: x"},
        {{"x", "#", "y", "x"}, "Operation failed: x, y"},
        {{"#", "#"}, "Operation failed"},
    };
    for (const Case& c : cases) {
        std::vector<Future<Unit>> futures;
        for (const auto& text : c.inputs)
            futures.push_back(outcome(text));
        auto result = Varnet::collectErrors(std::move(futures));
        ASSERT_TRUE(result.isReady());
        if (c.expected.empty()) {
            EXPECT_TRUE(result.hasValue());
            continue;
        }
        try {
            result.value();
            ADD_FAILURE() << "no failure, expected " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(CollectErrorsTest, SingleFailurePassesThroughUnchanged)
{
    std::vector<Future<Unit>> futures;
    futures.push_back(Futures::makeFuture());
    futures.push_back(Futures::makeFuture<Unit>(CustomError("bad input")));
    futures.push_back(Futures::makeFuture());
    auto result = Varnet::collectErrors(futures); // by reference
    ASSERT_TRUE(result.isReady());
    EXPECT_THROW(result.value(), CustomError);

    std::vector<Future<Unit>> odd;
    odd.push_back(outcome("#"));
    auto oddResult = Varnet::collectErrors(std::move(odd));
    try {
        oddResult.value();
        ADD_FAILURE() << "no failure";
    } catch (int value) {
        EXPECT_EQ(value, 42);
    }
}

TEST(CollectErrorsTest, WaitsForEveryFutureBeforeCompleting)
{
    Futures::Promise<Unit> first;
    Futures::Promise<Unit> second;
    std::vector<Future<Unit>> futures;
    futures.push_back(first.getFuture());
    futures.push_back(Futures::makeFuture<Unit>(std::runtime_error("early")));
    futures.push_back(second.getFuture());
    auto result = Varnet::collectErrors(std::move(futures));
    first.setException(std::runtime_error("late"));
    // Two inputs have failed by now, but second is still pending.
    EXPECT_FALSE(result.isReady());
    // join() returns after setValue(), so the result can be checked without a wait.
    std::thread([&] { second.setValue(); }).join();
    ASSERT_TRUE(result.isReady());
    try {
        result.value();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        // The text follows vector position: "late" sits at index 0 although it failed after
        // "early".
        EXPECT_STREQ(e.what(), "Operation failed: late, early");
    }
}

} // namespace

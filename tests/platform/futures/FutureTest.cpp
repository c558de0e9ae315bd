/*
 * Pins down how Promise and Future behave: where continuations run, how values, exceptions and
 * inner futures travel along a chain, what a dropped promise or step leads to, and how blocking
 * calls and misuse are reported. A typical test attaches steps to a future, completes it through a
 * promise or makeFuture, and inspects the last future of the chain. ManualExecutor makes single
 * steps visible because it runs them only on request, while ThreadExecutor supplies a real second
 * thread. Steps often capture test locals by reference, so those locals must outlive them.
 */
#include "futures/Future.h"
#include "futures/InlineExecutor.h"
#include "futures/ManualExecutor.h"
#include "futures/Promise.h"
#include "futures/QueuedImmediateExecutor.h"
#include "futures/SemiFuture.h"

#include "support/ThreadExecutor.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace Futures;
using namespace std::chrono_literals;

namespace {

using TestSupport::ThreadExecutor;

enum class Bound { None, Inline, QueuedImmediate, Manual, Thread };

struct WhereCase {
    const char* name;
    Bound bound;
    // When true, the promise is set on the test thread before the steps are attached; otherwise
    // another thread sets it afterwards.
    bool completeFirst;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const WhereCase& c, std::ostream* os)
{
    *os << c.name;
}

class WhereContinuationsRun : public ::testing::TestWithParam<WhereCase> {};

// Each continuation records the thread it ran on; the test checks it against the rules:
// no executor (or inline) = the completing thread, or the attaching one when already complete;
// a bound executor = always through its add(), for this step and the ones after it.
TEST_P(WhereContinuationsRun, OnTheExpectedThread)
{
    const WhereCase c = GetParam();
    // Both executors exist in each case and are declared before the futures, so they are destroyed
    // after them.
    ManualExecutor manual;
    ThreadExecutor worker;
    Executor* executor = nullptr;
    switch (c.bound) {
    case Bound::None: break;
    case Bound::Inline: executor = &InlineExecutor::instance(); break;
    case Bound::QueuedImmediate: executor = &QueuedImmediateExecutor::instance(); break;
    case Bound::Manual: executor = &manual; break;
    case Bound::Thread: executor = &worker; break;
    }

    Promise<int> promise;
    // For Bound::None the pointer is null, which leaves the future without an executor.
    Future<int> future = promise.getFuture().via(executor);
    std::thread::id completer = std::this_thread::get_id();
    if (c.completeFirst)
        promise.setValue(20);

    std::thread::id first, second;
    Future<int> chained = std::move(future)
                              .thenValue([&](int v) {
                                  first = std::this_thread::get_id();
                                  return v + 1;
                              })
                              .thenValue([&](int v) {
                                  second = std::this_thread::get_id();
                                  return v * 2;
                              });
    EXPECT_EQ(chained.getExecutor(), executor);

    std::thread other;
    if (!c.completeFirst) {
        EXPECT_FALSE(chained.isReady());
        other = std::thread([&] { promise.setValue(20); });
        // The id has to be read before join(), since a joined std::thread reports an empty id.
        completer = other.get_id();
        // After the join, steps that run on the completing thread are finished and their writes to
        // first and second are visible here.
        other.join();
    }

    std::thread::id expected = completer;
    if (c.bound == Bound::Manual) {
        EXPECT_FALSE(chained.isReady()) << "a bound continuation never runs inside attach or set";
        // run() takes only what was queued when it started. The first step queues the second while
        // it runs, so it takes another call to reach that one.
        EXPECT_EQ(manual.run(), 1u);
        EXPECT_FALSE(chained.isReady()) << "the second step is queued by the first";
        EXPECT_EQ(manual.drain(), 1u);
        expected = std::this_thread::get_id();
    } else if (c.bound == Bound::Thread) {
        expected = worker.threadId();
    } else if (c.completeFirst) {
        expected = std::this_thread::get_id();
    }

    // 20 + 1 = 21, then 21 * 2 = 42. For the worker case this wait also ensures that both steps
    // have recorded their thread before the ids are compared.
    ASSERT_EQ(chained.get(5000ms), 42);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    if (c.bound == Bound::Thread) {
        // Two steps give two calls of add(), so binding the executor and waiting for the result
        // post nothing themselves.
        EXPECT_EQ(worker.adds(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Futures, WhereContinuationsRun,
    ::testing::Values(WhereCase{"NoExecutorComplete", Bound::None, true},
                      WhereCase{"NoExecutorLater", Bound::None, false},
                      WhereCase{"InlineComplete", Bound::Inline, true},
                      WhereCase{"InlineLater", Bound::Inline, false},
                      WhereCase{"QueuedImmediateComplete", Bound::QueuedImmediate, true},
                      WhereCase{"QueuedImmediateLater", Bound::QueuedImmediate, false},
                      WhereCase{"ManualComplete", Bound::Manual, true}, WhereCase{"ManualLater", Bound::Manual, false},
                      WhereCase{"ThreadComplete", Bound::Thread, true}, WhereCase{"ThreadLater", Bound::Thread, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FutureExecutor, EveryKindOfStepGoesThroughTheBoundExecutor)
{
    ManualExecutor manual;
    bool ensured = false;
    // The first step throws, the typed handler turns that into 5, the catch-all passes the 5 on
    // without calling its function, ensure leaves it alone and thenTry doubles it to 10.
    auto future = makeFuture(1)
                      .via(&manual)
                      .thenValue([](int) -> int { throw std::runtime_error("x"); })
                      .thenError(tag<std::runtime_error>, [](const std::runtime_error&) { return 5; })
                      .thenError([](exception_wrapper) { return 6; })
                      .ensure([&] { ensured = true; })
                      .thenTry([](Try<int>&& t) { return t.value() * 2; });
    EXPECT_EQ(future.getExecutor(), &manual);
    std::size_t steps = 0;
    // Each step is queued only by the one before it, so a run finds exactly one; the loop ends
    // when run() returns 0. A handler with nothing to handle still counts as a step, hence five.
    while (std::size_t ran = manual.run()) {
        EXPECT_EQ(ran, 1u);
        ++steps;
    }
    EXPECT_EQ(steps, 5u);
    EXPECT_TRUE(ensured);
    EXPECT_EQ(future.value(), 10);
}

TEST(FutureExecutor, ViaFunctionPostsAndBindsTheResult)
{
    ThreadExecutor worker;
    std::thread::id ranOn;
    auto future = via(&worker, [&] {
        ranOn = std::this_thread::get_id();
        return std::string("done");
    });
    EXPECT_EQ(future.getExecutor(), &worker);
    std::thread::id nextOn;
    auto next = std::move(future).thenValue([&](std::string s) {
        nextOn = std::this_thread::get_id();
        return s.size();
    });
    // get() returns after both steps are done, so ranOn and nextOn can be read without a lock.
    EXPECT_EQ(next.get(5000ms), 4u);
    EXPECT_EQ(ranOn, worker.threadId());
    EXPECT_EQ(nextOn, worker.threadId());

    ManualExecutor manual;
    // A function returning void still gives a future with a value, Unit, so it can be chained like
    // the others.
    auto unit = via(getKeepAliveToken(manual), [] {});
    static_assert(std::is_same_v<decltype(unit), Future<Unit>>);
    EXPECT_EQ(manual.run(), 1u);
    EXPECT_TRUE(unit.hasValue());
}

TEST(FutureExecutor, ViaNullReturnsToInline)
{
    ManualExecutor manual;
    bool ran = false;
    // The null executor replaces the manual one before the step is attached. As the future is
    // already complete, the step runs within thenValue and the manual queue stays empty.
    auto future = makeFuture(1).via(&manual).via(nullptr).thenValue([&](int) { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(manual.pending(), 0u);
    EXPECT_EQ(future.getExecutor(), nullptr);
}

// A callback's exception goes into the next future; the executor running it never sees it.
TEST(FutureErrors, CallbackExceptionsNeverReachTheExecutor)
{
    ManualExecutor manual;
    auto future = makeFuture().via(&manual).thenValue([] { throw std::invalid_argument("bad"); });
    EXPECT_NO_THROW(manual.drain());
    ASSERT_TRUE(future.hasException());
    EXPECT_TRUE(future.result().exception().is_compatible_with<std::invalid_argument>());
    EXPECT_EQ(future.result().exception().what(), "bad");

    // An int is not a std::exception, yet it is stored and later rethrown with its own type.
    auto nonStandard = makeFuture().via(&manual).thenValue([] { throw 7; });
    EXPECT_NO_THROW(manual.drain());
    EXPECT_THROW(nonStandard.value(), int);
}

TEST(FutureErrors, ValueStepsAreSkippedAndTheExceptionPassesOn)
{
    int calls = 0;
    // The second step would change the type from int to std::string, so the exception has to move
    // into a future of another value type without a value being made.
    auto future = makeFuture<int>(std::runtime_error("first"))
                      .thenValue([&](int v) {
                          ++calls;
                          return v;
                      })
                      .thenValue([&](int) {
                          ++calls;
                          return std::string();
                      });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(future.hasException());
    EXPECT_EQ(future.result().exception().what(), "first");
}

struct BaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DerivedError : BaseError {
    using BaseError::BaseError;
};

struct TypedCase {
    const char* name;
    // A function rather than a stored exception, because each case throws a different static type,
    // one of them not even a class.
    std::function<void()> raise;
    std::string expected; // handler that took it, or "" when it passed through
};

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedThenError : public ::testing::TestWithParam<TypedCase> {};

// Handlers in order most specific first; each exception is taken by the first that matches.
TEST_P(TypedThenError, FirstMatchingHandlerTakesIt)
{
    const TypedCase& c = GetParam();
    // Once a handler returns a string, the handlers after it see a plain value and are skipped, so
    // "derived:d" reaches the end unchanged.
    auto future = makeFuture()
                      .thenValue([raise = c.raise] {
                          raise();
                          return std::string("value");
                      })
                      .thenError(tag<DerivedError>, [](DerivedError& e) { return "derived:" + std::string(e.what()); })
                      .thenError(tag<BaseError>, [](const BaseError&) { return std::string("base"); })
                      .thenError(tag<std::logic_error>, [](const std::logic_error&) { return std::string("logic"); })
                      .thenError(tag<std::exception>, [](const std::exception&) { return std::string("std"); });
    // An empty expected string marks the case that throws an int, which none of the four handlers
    // matches.
    if (c.expected.empty()) {
        EXPECT_THROW(future.value(), int);
    } else {
        EXPECT_EQ(future.value(), c.expected);
    }
}

// The cases walk down the handler list: BrokenPromise is caught as a std::logic_error, while
// std::bad_alloc matches only the last handler, for std::exception.
INSTANTIATE_TEST_SUITE_P(
    Futures, TypedThenError,
    ::testing::Values(TypedCase{"NoError", [] {}, "value"},
                      TypedCase{"Derived", [] { throw DerivedError("d"); }, "derived:d"},
                      TypedCase{"Base", [] { throw BaseError("b"); }, "base"},
                      TypedCase{"BrokenPromiseIsALogicError", [] { throw BrokenPromise(); }, "logic"},
                      TypedCase{"OtherStandard", [] { throw std::bad_alloc(); }, "std"},
                      TypedCase{"NonStandardPassesThrough", [] { throw 3; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FutureErrors, TypedHandlersCoverNonStandardTypesAndChainReplacements)
{
    // A base handler attached first also takes the derived error.
    auto baseFirst = makeFuture<int>(DerivedError("d"))
                         .thenError(tag<BaseError>, [](BaseError&) { return 1; })
                         .thenError(tag<DerivedError>, [](DerivedError&) { return 2; });
    // The order of attaching decides, not the closest match: the base handler returns 1 and the
    // derived one then finds a value, not an error.
    EXPECT_EQ(baseFirst.value(), 1);

    // A handler that throws hands the new exception to the next handler.
    auto replaced = makeFuture<int>(BaseError("b"))
                        .thenError(tag<BaseError>, [](BaseError&) -> int { throw std::out_of_range("r"); })
                        .thenError(tag<BaseError>, [](BaseError&) { return 1; })
                        .thenError(tag<std::out_of_range>, [](std::out_of_range& e) { return int(e.what()[0]); });
    // The out_of_range thrown by the first handler is no BaseError, so it passes the second
    // handler and reaches the third, which returns the first character of its text.
    EXPECT_EQ(replaced.value(), 'r');

    // Non-standard exception types are matched too.
    auto nonStandard = makeFuture().thenValue([]() -> int { throw 41; }).thenError(tag<int>, [](int& v) {
        return v + 1;
    });
    EXPECT_EQ(nonStandard.value(), 42);

    // A handler may return a future, which is flattened.
    auto flattened = makeFuture<int>(BaseError("b")).thenError(tag<BaseError>, [](BaseError&) { return makeFuture(9); });
    EXPECT_EQ(flattened.value(), 9);
}

TEST(FutureErrors, CatchAllHandlerSeesAnyExceptionAndSkipsValues)
{
    int calls = 0;
    // The handler returns int like the future it is attached to, since the next future has one
    // type whether the handler ran or not.
    auto value = makeFuture(3).thenError([&](exception_wrapper) {
        ++calls;
        return 0;
    });
    EXPECT_EQ(value.value(), 3);
    EXPECT_EQ(calls, 0);

    std::string seen;
    auto handled = makeFuture().thenValue([]() -> int { throw 5; }).thenError([&](exception_wrapper ew) {
        // A thrown int has no what() text, so the handler identifies it by the name of its type.
        seen = ew.class_name();
        return -1;
    });
    EXPECT_EQ(handled.value(), -1);
    EXPECT_EQ(seen, "int");
}

TEST(FutureErrors, EnsureRunsOnBothOutcomesAndItsExceptionReplaces)
{
    int ensured = 0;
    // The function gets neither value nor error and returns nothing, so the outcome passes by it
    // unchanged.
    auto ok = makeFuture(4).ensure([&] { ++ensured; });
    EXPECT_EQ(ok.value(), 4);
    auto failed = makeFuture<int>(BaseError("kept")).ensure([&] { ++ensured; });
    EXPECT_EQ(failed.result().exception().what(), "kept");
    EXPECT_EQ(ensured, 2);

    // An exception from the ensure function wins over whatever was there, so below the text "kept"
    // is lost as well.
    auto replacedValue = makeFuture(4).ensure([] { throw std::runtime_error("ensure"); });
    EXPECT_EQ(replacedValue.result().exception().what(), "ensure");
    auto replacedError = makeFuture<int>(BaseError("kept")).ensure([] { throw std::runtime_error("ensure"); });
    EXPECT_EQ(replacedError.result().exception().what(), "ensure");
}

struct FlattenCase {
    const char* name;
    // Takes the worker so that a case can start its inner work on an executor other than the outer
    // one.
    std::function<Future<int>(ThreadExecutor&)> inner;
    int value;          // expected value, or -1 for an exception
    std::string error;  // expected what() for an exception
};

void PrintTo(const FlattenCase& c, std::ostream* os)
{
    *os << c.name;
}

class Flattening : public ::testing::TestWithParam<FlattenCase> {};

// A callback returning Future<U> gives Future<U> completed by the inner future and bound to the
// outer executor, whatever executor the inner future had.
TEST_P(Flattening, InnerFutureCompletesOuterOnOuterExecutor)
{
    const FlattenCase& c = GetParam();
    ThreadExecutor innerWorker;
    ManualExecutor outer;
    auto future = makeFuture().via(&outer).thenValue([&] { return c.inner(innerWorker); });
    static_assert(std::is_same_v<decltype(future), Future<int>>);
    EXPECT_EQ(future.getExecutor(), &outer);
    // This one step calls the inner function and gets its future. The inner result then reaches
    // the outer future without a further step on outer, so the wait below succeeds although
    // nothing drives that executor.
    EXPECT_EQ(outer.run(), 1u);
    future.wait(5000ms);
    ASSERT_TRUE(future.isReady());
    if (c.value >= 0) {
        EXPECT_EQ(future.value(), c.value);
    } else {
        EXPECT_EQ(future.result().exception().what(), c.error);
    }

    bool next = false;
    // The future is complete by now, yet the step waits for outer.run(). That proves the result is
    // bound to the outer executor and did not take over the inner one.
    auto after = std::move(future).thenTry([&](Try<int>&&) { next = true; });
    EXPECT_FALSE(next);
    EXPECT_EQ(outer.run(), 1u);
    EXPECT_TRUE(next);
    EXPECT_EQ(after.getExecutor(), &outer);
}

// A default-constructed inner future shows up as an exception in the outer one instead of being
// thrown at the executor. In the Broken case the temporary promise dies as the lambda returns, so
// its future is already broken when it arrives.
INSTANTIATE_TEST_SUITE_P(
    Futures, Flattening,
    ::testing::Values(
        FlattenCase{"Ready", [](ThreadExecutor&) { return makeFuture(1); }, 1, ""},
        FlattenCase{"OnOtherExecutor", [](ThreadExecutor& w) { return via(&w, [] { return 2; }); }, 2, ""},
        FlattenCase{"Failed", [](ThreadExecutor&) { return makeFuture<int>(std::runtime_error("inner")); }, -1,
                    "inner"},
        FlattenCase{"Invalid", [](ThreadExecutor&) { return Future<int>(); }, -1, "Future invalid"},
        FlattenCase{"Broken", [](ThreadExecutor&) { return Promise<int>().getFuture(); }, -1, "Broken promise"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FutureLifetime, PromiseDestroyedUnfulfilledBreaksTheFuture)
{
    Future<std::string> future;
    {
        Promise<std::string> promise;
        // The future lives outside the block, so it can be read after the promise has been
        // destroyed without a value.
        future = promise.getFuture();
    }
    ASSERT_TRUE(future.isReady());
    EXPECT_THROW(future.value(), BrokenPromise);
    EXPECT_EQ(future.result().exception().what(), "Broken promise");
    EXPECT_TRUE(future.result().exception().is_compatible_with<std::logic_error>());

    Promise<int> assigned;
    auto first = assigned.getFuture();
    // Assigning over a promise gives up its old state, which breaks the future just as destruction
    // does.
    assigned = Promise<int>();
    EXPECT_THROW(first.value(), BrokenPromise);
}

// An executor that destroys a continuation unrun breaks the next future, releases the callback's
// captures where it destroys them, and the break travels on to later steps.
TEST(FutureLifetime, ContinuationDestroyedUnrunBreaksTheChain)
{
    auto capture = std::make_shared<int>(0);
    // Declared before the executor's block because the last step writes to it while the executor
    // is being destroyed.
    Try<int> seen;
    {
        ManualExecutor manual;
        Future<int> tail = makeFuture(1)
                               .via(&manual)
                               .thenValue([capture](int v) { return v; })
                               .thenValue([capture](int v) { return v; })
                               .via(nullptr);
        // The via(nullptr) before this lets the step run without an executor, so the break can
        // still be recorded when the manual executor goes away with the first step in its queue.
        std::move(tail).thenTry([&](Try<int>&& t) { seen = std::move(t); });
        // The local pointer plus the captures of the two waiting callbacks.
        EXPECT_EQ(capture.use_count(), 3);
        EXPECT_FALSE(seen.hasException());
    }
    EXPECT_EQ(capture.use_count(), 1);
    ASSERT_TRUE(seen.hasException());
    EXPECT_TRUE(seen.exception().is_compatible_with<BrokenPromise>());

    ThreadExecutor worker;
    worker.close();
    // A closed worker destroys the step instead of queuing it, so the capture is already released
    // on the next line and get() reports the break instead of running into its limit.
    auto future = makeFuture(1).via(&worker).thenValue([capture](int v) { return v; });
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_THROW(future.get(5000ms), BrokenPromise);
}

TEST(FutureLifetime, DroppingTheFutureCancelsNothing)
{
    ManualExecutor manual;
    Promise<int> promise;
    int sideEffect = 0;
    // The futures returned here are temporaries that die at the end of the statement, but the
    // attached steps stay alive: 21 is stored first and then doubled to 42.
    promise.getFuture().via(&manual).thenValue([&](int v) { sideEffect = v; }).thenValue([&] { sideEffect *= 2; });
    promise.setValue(21);
    manual.drain();
    EXPECT_EQ(sideEffect, 42);

    // A result nobody waits for is dropped on arrival.
    auto value = std::make_shared<int>(1);
    {
        Promise<std::shared_ptr<int>> unobserved;
        unobserved.setValue(value);
        (void)unobserved.getFuture();
        // The second count is the copy held through the promise, which outlives the discarded
        // future and goes at the end of the block.
        EXPECT_EQ(value.use_count(), 2);
    }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(FutureBlocking, GetWaitsForAnotherThread)
{
    Promise<std::unique_ptr<int>> promise;
    auto future = promise.getFuture();
    std::thread setter([&] { promise.setValue(std::make_unique<int>(8)); });
    // The unique_ptr is moved out to the caller, so get() uses the future up and it is no longer
    // valid afterwards.
    EXPECT_EQ(*future.get(), 8);
    EXPECT_FALSE(future.valid());
    setter.join();

    Promise<int> failing;
    auto failed = failing.getFuture();
    std::thread thrower([&] { failing.setException(BaseError("late")); });
    // The exception is rethrown in the waiting thread with the type it was set with.
    EXPECT_THROW(failed.get(), BaseError);
    thrower.join();
}

TEST(FutureBlocking, TimeOutsLeaveTheFutureUsable)
{
    Promise<int> promise;
    auto future = promise.getFuture();
    // Only a get() that delivers an outcome uses the future up; after a timeout it is still valid
    // and can be asked again.
    EXPECT_THROW(future.get(1ms), FutureTimeout);
    EXPECT_TRUE(future.valid());
    EXPECT_FALSE(future.wait(1ms).isReady());
    // value(), hasValue() and result() do not wait, so on an open future they throw instead of
    // blocking.
    EXPECT_THROW(future.value(), FutureNotReady);
    EXPECT_THROW(future.hasValue(), FutureNotReady);
    EXPECT_THROW(future.result(), FutureNotReady);
    promise.setValue(3);
    EXPECT_TRUE(future.wait(1ms).isReady());
    EXPECT_EQ(future.get(1ms), 3);
    EXPECT_EQ(makeFuture(5).wait().value(), 5);
}

TEST(FutureMisuse, ErrorsAreReportedNotIgnored)
{
    struct Case {
        const char* name;
        std::function<void()> misuse;
        std::string what;
    };
    // Each lambda builds its own promise or future, so the cases do not affect one another.
    // Setting an exception satisfies a promise as much as a value does, so a value set after it is
    // refused.
    const Case cases[] = {
        {"second getFuture", [] { Promise<int> p; (void)p.getFuture(); (void)p.getFuture(); }, "Future already retrieved"},
        {"second setValue", [] { Promise<int> p; p.setValue(1); p.setValue(2); }, "Promise already satisfied"},
        {"set after break", [] { Promise<int> p; p.setException(BaseError("x")); p.setValue(1); }, "Promise already satisfied"},
        {"moved-from promise", [] { Promise<int> p; Promise<int> q(std::move(p)); p.setValue(1); }, "Promise invalid"},
        {"default future", [] { (void)Future<int>().isReady(); }, "Future invalid"},
        {"consumed future", [] { auto f = makeFuture(1); (void)std::move(f).thenValue([](int) {}); (void)f.value(); }, "Future invalid"},
        {"get twice", [] { auto f = makeFuture(1); f.get(); f.get(); }, "Future invalid"},
    };
    for (const Case& c : cases) {
        // Only std::logic_error is caught, so an exception outside that family leaves the test
        // body and GoogleTest reports it as a failure.
        try {
            c.misuse();
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), c.what) << c.name;
        }
    }
}

TEST(FutureValues, UnitVoidAndMoveOnlyValuesFlow)
{
    // The void result of the first step becomes Unit, which the next callback may take as a
    // parameter or leave out.
    auto unit = makeFuture().thenValue([] {}).thenValue([](Unit) { return std::make_unique<int>(2); });
    static_assert(std::is_same_v<decltype(unit), Future<std::unique_ptr<int>>>);
    auto moved = std::move(unit).thenValue([](std::unique_ptr<int> p) { return *p + 1; });
    EXPECT_EQ(moved.value(), 3);

    // A returned SemiFuture is flattened as well, and the outcome is again a Future<int>, not a
    // nested type.
    auto fromSemi = makeFuture(1).thenValue([](int v) { return makeSemiFuture(v + 1); });
    static_assert(std::is_same_v<decltype(fromSemi), Future<int>>);
    EXPECT_EQ(fromSemi.value(), 2);

    // A step on a Unit future may also ask for its outcome as Try<void>.
    auto viaVoidTry = makeFuture().thenTry([](Try<void>&& t) { return t.hasValue(); });
    EXPECT_TRUE(viaVoidTry.value());

    // The callback may take the value by non-const reference; its own result is what the next
    // future holds.
    auto lvalue = makeFuture(std::string("ab")).thenValue([](std::string& s) { return s + "c"; });
    EXPECT_EQ(lvalue.value(), "abc");

    Promise<Unit> unitPromise;
    auto unitFuture = unitPromise.getFuture();
    // A Promise<Unit> needs no argument here, since there is only one value it could be given.
    unitPromise.setValue();
    EXPECT_TRUE(unitPromise.isFulfilled());
    EXPECT_TRUE(unitFuture.hasValue());
}

} // namespace

/*
 * Checks the two carriers of an outcome: a wrapper around any thrown object, and a Try that holds
 * a value, an exception or nothing. The wrapper cases run one table of exceptions through the same
 * queries, then check that handling, rethrowing and copying reach the same object. The Try cases
 * check which accessors throw in each state and how void results become Unit.
 */
#include "futures/BrokenPromise.h"
#include "futures/ExceptionWrapper.h"
#include "futures/Try.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Futures;

namespace {

struct Base : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Derived : Base {
    using Base::Base;
};
struct NotStandard {
    int code;
};

// Runs the callable and wraps whatever it throws. The wrapper has to be made inside the handler,
// since that is the only place where a current exception exists. A callable that returns normally
// gives an empty wrapper.
exception_wrapper caught(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (...) {
        return exception_wrapper::fromCurrentException();
    }
    return {};
}

// One wrapper and the answers expected from it. When standard is false, get_exception() is null
// and what is empty, but className still names the thrown type unless the wrapper is empty.
struct WrapperCase {
    const char* name;
    exception_wrapper wrapper;
    bool standard;
    std::string what;
    std::string className;
    bool isBase, isDerived, isLogic;
};

TEST(ExceptionWrapper, ReportsTypeTextAndCompatibility)
{
    // Compatibility follows inheritance in one direction: a Derived also counts as a Base, a Base
    // never as a Derived. BrokenPromise is the only row that is a logic_error.
    const WrapperCase cases[] = {
        {"derived by value", exception_wrapper(Derived("d")), true, "d", "(anonymous namespace)::Derived", true, true, false},
        {"base caught", caught([] { throw Base("b"); }), true, "b", "(anonymous namespace)::Base", true, false, false},
        {"derived caught", caught([] { throw Derived("x"); }), true, "x", "(anonymous namespace)::Derived", true, true, false},
        {"from pointer", exception_wrapper(std::make_exception_ptr(BrokenPromise())), true, "Broken promise",
         "Futures::BrokenPromise", false, false, true},
        {"non-standard", caught([] { throw NotStandard{4}; }), false, "", "(anonymous namespace)::NotStandard", false, false,
         false},
        {"int", exception_wrapper(std::make_exception_ptr(3)), false, "", "int", false, false, false},
        {"empty", exception_wrapper(), false, "", "", false, false, false},
    };
    for (const WrapperCase& c : cases) {
        EXPECT_EQ(c.wrapper.get_exception() != nullptr, c.standard) << c.name;
        EXPECT_EQ(c.wrapper.what(), c.what) << c.name;
        EXPECT_EQ(c.wrapper.class_name(), c.className) << c.name;
        EXPECT_EQ(c.wrapper.is_compatible_with<Base>(), c.isBase) << c.name;
        EXPECT_EQ(c.wrapper.is_compatible_with<Derived>(), c.isDerived) << c.name;
        EXPECT_EQ(c.wrapper.is_compatible_with<std::logic_error>(), c.isLogic) << c.name;
        EXPECT_EQ(c.wrapper.is_compatible_with<std::exception>(), c.standard) << c.name;
    }
}

TEST(ExceptionWrapper, HandlesAndRethrowsTheSameObject)
{
    exception_wrapper wrapper = caught([] { throw NotStandard{9}; });
    int code = 0;
    // The thrown type does not derive from std::exception, so the handler does not match and the
    // call reports false.
    EXPECT_FALSE(wrapper.with_exception<std::exception>([&](std::exception&) { code = -1; }));
    EXPECT_TRUE(wrapper.with_exception<NotStandard>([&](NotStandard& e) { code = e.code; }));
    EXPECT_EQ(code, 9);

    exception_wrapper standard(Derived("same"));
    const std::exception* object = standard.get_exception();
    try {
        standard.throw_exception();
        FAIL();
    } catch (const Base& e) {
        // Equal addresses show that the stored object itself was rethrown, not a copy of it.
        EXPECT_EQ(&e, object);
    }
    exception_wrapper copy = standard;
    // Copies of a wrapper share one exception object.
    EXPECT_EQ(copy.get_exception(), object);
    // as_const makes the call go through a const wrapper, whose handler takes a const reference.
    EXPECT_TRUE(std::as_const(copy).with_exception<Derived>([](const Derived& e) { EXPECT_STREQ(e.what(), "same"); }));
    EXPECT_THROW(exception_wrapper().throw_exception(), std::logic_error);
    EXPECT_FALSE(exception_wrapper());
    EXPECT_TRUE(copy);
}

TEST(Try, HoldsValueExceptionOrNothing)
{
    Try<std::string> value(std::string("v"));
    EXPECT_TRUE(value.hasValue());
    EXPECT_FALSE(value.hasException());
    EXPECT_EQ(*value, "v");
    EXPECT_EQ(value->size(), 1u);
    // Asking for the exception of a Try that holds a value throws the same type as reading an
    // empty Try.
    EXPECT_THROW(value.exception(), UsingUninitializedTry);

    Try<std::string> failed(exception_wrapper(Base("f")));
    EXPECT_TRUE(failed.hasException());
    // The exception comes out with its own type, so callers can catch Base directly.
    EXPECT_THROW(failed.value(), Base);
    EXPECT_EQ(failed.exception().what(), "f");

    Try<int> empty;
    EXPECT_FALSE(empty.hasValue());
    EXPECT_FALSE(empty.hasException());
    EXPECT_THROW(empty.value(), UsingUninitializedTry);
}

TEST(Try, MakeTryWithCatchesAndLiftsVoid)
{
    // A callable returning void yields Try<Unit>, which lets generic code treat every result as a
    // value.
    auto unit = makeTryWith([] {});
    static_assert(std::is_same_v<decltype(unit), Try<Unit>>);
    EXPECT_TRUE(unit.hasValue());
    auto thrown = makeTryWith([]() -> int { throw Derived("t"); });
    EXPECT_TRUE(thrown.exception().is_compatible_with<Base>());

    // Goes from Unit to void and back; the success state has to survive both conversions.
    Try<void> asVoid = Try<Unit>(Unit{});
    Try<Unit> back = asVoid;
    EXPECT_TRUE(back.hasValue());
}

} // namespace

/*
 * Checks Function, a callable wrapper that also accepts move-only captures: its empty state,
 * inline or heap storage, release of captures, and forwarding. Lifetimes are read from the use
 * count of a shared_ptr, where a leaked or duplicated capture would show.
 */
#include "futures/Function.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using Futures::Function;

namespace {

TEST(Function, EmptyCallThrowsAndBoolReportsState)
{
    Function<int()> empty;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(), std::bad_function_call);

    int (*nullPointer)() = nullptr;
    // A null function pointer gives an empty Function, not a full one with a null target.
    Function<int()> fromNull(nullPointer);
    EXPECT_FALSE(fromNull);

    Function<int()> full([] { return 1; });
    Function<int()> moved(std::move(full));
    EXPECT_FALSE(full);
    EXPECT_TRUE(moved);
    EXPECT_THROW(full(), std::bad_function_call);
    moved = nullptr;
    EXPECT_FALSE(moved);
}

// Captures up to 48 bytes stay inline, larger ones go to the heap; both call, move and release
// their captures exactly once.
TEST(Function, InlineAndHeapStorageBehaveAlike)
{
    auto owner = std::make_shared<int>(5);
    struct Case {
        const char* name;
        Function<int(int)> f;
        bool inlineExpected;
    };
    // With a 16-byte shared_ptr beside it, the small array makes 16 + 32 = 48 bytes, which just
    // fits inline; the large one makes 64.
    std::array<char, 32> small{};
    std::array<char, 48> large{};
    Case cases[] = {
        {"small", [owner, small](int x) { return *owner + x + small[0]; }, true},
        {"large", [owner, large](int x) { return *owner + x + large[0]; }, false},
        {"move-only", [p = std::make_unique<int>(1), owner](int x) { return *p + x + *owner - 1; }, true},
    };
    std::vector<Function<int(int)>> kept;
    for (Case& c : cases) {
        EXPECT_EQ(c.f.isStoredInline(), c.inlineExpected) << c.name;
        Function<int(int)> moved(std::move(c.f));
        Function<int(int)> assigned;
        assigned = std::move(moved);
        // The captures are chosen so that each case gives 7: 5 + 2 + 0 for the arrays, 1 + 2 + 5 -
        // 1 for the move-only one.
        EXPECT_EQ(assigned(2), 7) << c.name;
        kept.push_back(std::move(assigned));
    }
    // The local owner plus one capture for each of the three functions makes 4, after three moves
    // each.
    EXPECT_EQ(owner.use_count(), 4) << "each capture lives once, in the last owner";
    kept.clear();
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(Function, CapturesAreReleasedWhenTheFunctionGoes)
{
    auto owner = std::make_shared<int>(0);
    {
        Function<void()> f([owner] {});
        Function<void()> g([owner, pad = std::array<char, 64>{}] { (void)pad; });
        EXPECT_FALSE(g.isStoredInline());
        EXPECT_EQ(owner.use_count(), 3);
    }
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(Function, ArgumentsAndResultsAreForwarded)
{
    Function<void(std::string&)> append([](std::string& s) { s += "x"; });
    std::string text = "a";
    append(text);
    EXPECT_EQ(text, "ax");

    Function<std::unique_ptr<int>(std::unique_ptr<int>)> pass([](std::unique_ptr<int> p) { return p; });
    // A unique_ptr cannot be copied, so this compiles only if argument and result are moved
    // through.
    EXPECT_EQ(*pass(std::make_unique<int>(3)), 3);

    Function<long(int)> converting([](int x) { return x * 2; });
    EXPECT_EQ(converting(21), 42);
}

} // namespace

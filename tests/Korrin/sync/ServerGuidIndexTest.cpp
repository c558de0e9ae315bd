// The subscriber's index by GUID keeps every entry findable, reassignable and removable on both sides of the
// size at which it moves from its sorted array to the open-addressing table, whether it grows there entry by
// entry or by a reservation, and gives its room back when cleared.
#include "sync/ServerGuidIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Index = Korrin::ServerGuidIndex<int>;

QByteArray guid(int i)
{
    return QByteArray("guid-") + QByteArray::number(i);
}

struct Fill {
    const char* name;
    int count;
    size_t reserved; // 0: no reservation before the entries
};

TEST(ServerGuidIndexTest, EveryEntryIsFoundReassignedAndRemovedAtEverySize)
{
    const int small = int(Index::kSmallSize);
    const std::vector<Fill> fills = {
        {"empty", 0, 0},
        {"one", 1, 0},
        {"a small canvas", 12, 12},
        {"just small", small, 0},
        {"one past small", small + 1, 0},
        {"reserved past small", small + 1, size_t(small) + 1},
        {"large, reserved", 1000, 1000},
        {"large, entry by entry", 1000, 0},
    };
    for (const Fill& fill : fills) {
        SCOPED_TRACE(fill.name);
        Index index;
        if (fill.reserved)
            index.reserve(fill.reserved);
        for (int i = 0; i < fill.count; ++i)
            index.insertOrAssign(guid(i), i);
        ASSERT_EQ(index.size(), size_t(fill.count));
        for (int i = 0; i < fill.count; ++i) {
            ASSERT_TRUE(index.find(guid(i))) << i;
            EXPECT_EQ(*index.find(guid(i)), i);
        }
        EXPECT_FALSE(index.find(guid(fill.count)));
        EXPECT_FALSE(index.find(QByteArray()));

        // A GUID bound again keeps one entry with the new value.
        for (int i = 0; i < fill.count; i += 2)
            index.insertOrAssign(guid(i), -i);
        EXPECT_EQ(index.size(), size_t(fill.count));

        // Removal only of the entries whose value the caller does not keep.
        for (int i = 0; i < fill.count; ++i)
            EXPECT_EQ(index.eraseUnless(guid(i), [](int value) { return value > 0; }), i % 2 == 0) << i;
        EXPECT_FALSE(index.eraseUnless(guid(fill.count), [](int) { return false; }));
        for (int i = 0; i < fill.count; ++i)
            EXPECT_EQ(index.find(guid(i)) != nullptr, i % 2 == 1) << i;
        EXPECT_EQ(index.size(), size_t(fill.count / 2));

        index.clear();
        EXPECT_TRUE(index.empty());
        EXPECT_FALSE(index.find(guid(1)));
        // Used again after the clear, small again.
        index.insertOrAssign(guid(7), 7);
        ASSERT_TRUE(index.find(guid(7)));
        EXPECT_EQ(*index.find(guid(7)), 7);
        EXPECT_FALSE(index.nearGrowth());
    }
}

// Only the open-addressing table asks to grow ahead of its rehash; growing makes room for twice the entries.
TEST(ServerGuidIndexTest, OnlyTheTableNearItsRehashAsksToGrowAhead)
{
    Index index;
    int n = 0;
    for (; n < int(Index::kSmallSize); ++n)
        index.insertOrAssign(guid(n), n);
    EXPECT_FALSE(index.nearGrowth());
    bool asked = false;
    for (; n < 5000 && !asked; ++n) {
        index.insertOrAssign(guid(n), n);
        asked = index.nearGrowth();
    }
    ASSERT_TRUE(asked);
    index.growAhead();
    EXPECT_FALSE(index.nearGrowth());
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(index.find(guid(i))) << i;
}

} // namespace

#include "core/DenseIdIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace Korrin {
namespace {

// The index against a plain map through long runs of binds, rebinds and erasures: ids counting up as a
// client hands them out, ids scattered over the whole range as a hostile peer may send them, and both mixed,
// so that ids kept in the hash table end up inside the array's range as it grows.
TEST(DenseIdIndexTest, AnswersAsAPlainMapWhateverTheIds)
{
    struct Case
    {
        const char* name;
        uint32_t countingShare; // out of 8: the share of ids taken from a counter
    };
    const std::vector<Case> cases{{"counting up", 8}, {"scattered", 0}, {"mixed", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        DenseIdIndex<uint64_t> index;
        std::map<uint32_t, uint64_t> expected;
        uint32_t counter = 1;
        for (int step = 0; step < 20000; ++step) {
            const bool counting = random() % 8 < c.countingShare;
            const uint32_t id = counting ? (random() % 4 == 0 ? 1 + random() % counter : counter++) : uint32_t(random());
            const uint64_t value = 1 + random() % 5;
            if (random() % 3 == 0) {
                const auto it = expected.find(id);
                const bool leads = it != expected.end() && it->second == value;
                EXPECT_EQ(leads, index.eraseIf(id, value)) << "id " << id;
                if (leads)
                    expected.erase(it);
            } else {
                index.set(id, value);
                expected[id] = value;
            }
            ASSERT_EQ(expected.size(), index.size());
            const auto found = index.find(id);
            const auto it = expected.find(id);
            ASSERT_EQ(it != expected.end(), found.has_value()) << "id " << id;
            if (found) {
                ASSERT_EQ(it->second, *found);
            }
        }
        std::map<uint32_t, uint64_t> visited;
        index.forEach([&](uint32_t id, uint64_t value) { EXPECT_TRUE(visited.emplace(id, value).second); });
        EXPECT_EQ(expected, visited);
        for (const auto& [id, value] : expected)
            EXPECT_TRUE(index.eraseIf(id, value));
        EXPECT_EQ(0u, index.size());
        EXPECT_FALSE(index.find(1).has_value());
    }
}

// An id far beyond the entries goes into the hash table: the array stays within a few times the entries.
TEST(DenseIdIndexTest, AHugeIdDoesNotGrowTheArray)
{
    DenseIdIndex<uint64_t> index;
    index.set(0xfffffff0u, 9);
    index.set(1000000, 8);
    for (uint32_t id = 1; id <= 100; ++id)
        index.set(id, id);
    EXPECT_EQ(9u, index.find(0xfffffff0u).value_or(0));
    EXPECT_EQ(8u, index.find(1000000).value_or(0));
    EXPECT_EQ(100u, index.find(100).value_or(0));
    EXPECT_FALSE(index.find(101).has_value());
    EXPECT_GE(index.denseCapacity(), 101u);
    EXPECT_LE(index.denseCapacity(), 2 * index.size() + 64);
}

} // namespace
} // namespace Korrin

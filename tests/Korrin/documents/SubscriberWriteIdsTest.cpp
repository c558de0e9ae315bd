#include "documents/SubscriberWriteIds.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using Korrin::SubscriberWriteIds;

// Each sequence of (slot, write id) settings reads back as a plain map of slots would: the first slot's id
// held in place, an array once another slot keeps one, ids cleared with 0 in either form.
TEST(SubscriberWriteIds, EverySlotReadsBackWhatWasLastSetInIt)
{
    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sequences = {
        {{0, 7}},
        {{0, 7}, {0, 0}},
        {{0, 7}, {0, 9}},
        {{1, 4}},
        {{0, 7}, {1, 4}},
        {{1, 4}, {0, 7}, {1, 0}},
        {{0, 7}, {5, 3}, {0, 0}, {2, 8}},
        {{0, 0xFFFFFFFF}, {9, 1}, {0, 2}},
        {{3, 0}, {0, 0}},
    };
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        SubscriberWriteIds ids;
        std::map<uint32_t, uint32_t> expected;
        for (const auto& [slot, writeId] : sequences[i]) {
            ids.set(slot, writeId);
            expected[slot] = writeId;
        }
        for (uint32_t slot = 0; slot < 12; ++slot)
            EXPECT_EQ(ids.at(slot), expected.count(slot) ? expected[slot] : 0u) << "slot " << slot;
        ids.clear();
        for (uint32_t slot = 0; slot < 12; ++slot)
            EXPECT_EQ(ids.at(slot), 0u) << "slot " << slot << " after clear";
    }
}

} // namespace

#include "protocol/MessageStatistics.h"

#include <array>
#include <cstdio>
#include <vector>

namespace Korrin {

namespace {

// Identifiers below this bound are looked up in one table; the message table's identifiers all are.
constexpr uint32_t kDirectIds = 1024;

struct SlotTable
{
    std::array<uint8_t, kDirectIds> slotById;
    std::vector<MessageType> typeBySlot;

    SlotTable()
    {
        slotById.fill(uint8_t(MessageStatistics::kNoSlot));
        for (const MessageTypeInfo& info : messageTypeTable()) {
            const uint32_t id = uint32_t(info.type);
            if (id >= kDirectIds || slotById[id] != MessageStatistics::kNoSlot ||
                typeBySlot.size() >= MessageStatistics::kSlots)
                continue;
            slotById[id] = uint8_t(typeBySlot.size());
            typeBySlot.push_back(info.type);
        }
    }
};

const SlotTable& slotTable()
{
    static const SlotTable table;
    return table;
}

void printCounts(const MessageStatistics::Counts& counts)
{
    for (const auto& [type, statistics] : counts)
        std::printf("  %s : %llu\n", messageTypeString(type), static_cast<unsigned long long>(statistics.count));
}

} // namespace

uint32_t MessageStatistics::slotOf(MessageType type)
{
    static_assert(kSlots <= 255, "slots are stored in one byte");
    const uint32_t id = uint32_t(type);
    return id < kDirectIds ? slotTable().slotById[id] : kNoSlot;
}

MessageStatistics::Counts MessageStatistics::Direction::ordered() const
{
    Counts counts = others;
    const std::vector<MessageType>& types = slotTable().typeBySlot;
    for (size_t slot = 0; slot < types.size() && slot < bySlot.size(); ++slot) {
        if (bySlot[slot] != 0)
            counts[types[slot]].count = bySlot[slot];
    }
    return counts;
}

void MessageStatistics::print(const char* name) const
{
    std::printf("Message statistics for %s:\nRECEIVED:\n", name);
    printCounts(received());
    std::printf("SENT:\n");
    printCounts(sent());
    std::fflush(stdout);
}

} // namespace Korrin

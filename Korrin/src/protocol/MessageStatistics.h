#pragma once

#include "protocol/MessageType.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Korrin {

// Per-type counts of received and sent messages of one connection or channel. Not synchronised:
// used only on the thread of the channel that owns it.
//
// Counting is on every message's path, so the types of the message table are counted in flat arrays (one
// slot per table entry), taken at a direction's first count, so that the channels of an idle connection that
// never send or receive hold none; any other identifier goes to an ordered map. The ordered views are built
// from both when asked for; a type appears in them from its first count on.
class MessageStatistics
{
public:
    struct TypeStatistics
    {
        uint64_t count = 0;
    };
    using Counts = std::map<MessageType, TypeStatistics>;

    MessageStatistics() = default;

    void incrementSentMessageCount(MessageType type) { increment(m_sent, type); }
    void incrementReceivedMessageCount(MessageType type) { increment(m_received, type); }

    // Prints both tables to standard output under the heading "Message statistics for <name>:".
    void print(const char* name) const;

    // The counted types in ascending order of identifier.
    Counts received() const { return m_received.ordered(); }
    Counts sent() const { return m_sent.ordered(); }

    // The slot of a type of the message table, or kNoSlot for any other identifier.
    static constexpr uint32_t kSlots = 128;
    static constexpr uint32_t kNoSlot = kSlots;
    static uint32_t slotOf(MessageType type);

private:
    struct Direction
    {
        std::vector<uint64_t> bySlot; // kSlots counts once anything was counted
        Counts others;

        Counts ordered() const;
    };

    static void increment(Direction& direction, MessageType type)
    {
        const uint32_t slot = slotOf(type);
        if (slot != kNoSlot) {
            if (direction.bySlot.empty())
                direction.bySlot.resize(kSlots);
            ++direction.bySlot[slot];
        }
        else
            ++direction.others[type].count;
    }

    Direction m_received;
    Direction m_sent;
};

} // namespace Korrin

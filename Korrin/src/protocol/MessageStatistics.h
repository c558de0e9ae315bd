#pragma once

#include "protocol/MessageType.h"

#include <boost/container/options.hpp>
#include <boost/container/vector.hpp>

#include <cstdint>
#include <map>

namespace Korrin {

// Per-type counts of received and sent messages of one connection or channel. Not synchronised:
// used only on the thread of the channel that owns it.
//
// A channel sees only a few of the message types, so each direction keeps one count per type seen, in a
// small array sorted by identifier: a direction that never counted holds nothing, one that did holds a few
// bytes per type. The ordered views are built from it when asked for; a type appears in them from its
// first count on.
class MessageStatistics
{
public:
    struct TypeStatistics
    {
        uint64_t count = 0;
    };
    using Counts = std::map<MessageType, TypeStatistics>;

    MessageStatistics() = default;

    void incrementSentMessageCount(MessageType type) { m_sent.increment(type); }
    void incrementReceivedMessageCount(MessageType type) { m_received.increment(type); }

    // Prints both tables to standard output under the heading "Message statistics for <name>:".
    void print(const char* name) const;

    // The counted types in ascending order of identifier.
    Counts received() const { return m_received.ordered(); }
    Counts sent() const { return m_sent.ordered(); }

private:
    // The count in two 32-bit halves keeps an entry at 12 bytes instead of 16.
    struct Entry
    {
        MessageType type;
        uint32_t countLow;
        uint32_t countHigh;

        uint64_t count() const { return (uint64_t(countHigh) << 32) | countLow; }
        void increment()
        {
            if (++countLow == 0)
                ++countHigh;
        }
    };
    struct Direction
    {
        // Ascending identifiers; a 32-bit size and room keep a direction at 16 bytes.
        using Entries = boost::container::vector<
            Entry, void, boost::container::vector_options_t<boost::container::stored_size<uint32_t>>>;
        Entries entries;

        void increment(MessageType type);
        Counts ordered() const;
    };

    Direction m_received;
    Direction m_sent;
};

} // namespace Korrin

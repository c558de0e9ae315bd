#pragma once

#include "protocol/MessageType.h"

#include <cstdint>
#include <map>

namespace Korrin {

// Per-type counts of received and sent messages of one connection or channel. Not synchronised:
// used only on the thread of the channel that owns it.
class MessageStatistics
{
public:
    struct TypeStatistics
    {
        uint64_t count = 0;
    };

    MessageStatistics() = default;

    void incrementSentMessageCount(MessageType type);
    void incrementReceivedMessageCount(MessageType type);

    // Prints both tables to standard output under the heading "Message statistics for <name>:".
    void print(const char* name) const;

    const std::map<MessageType, TypeStatistics>& received() const { return m_received; }
    const std::map<MessageType, TypeStatistics>& sent() const { return m_sent; }

private:
    std::map<MessageType, TypeStatistics> m_received;
    std::map<MessageType, TypeStatistics> m_sent;
};

} // namespace Korrin

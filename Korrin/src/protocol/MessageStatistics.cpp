#include "protocol/MessageStatistics.h"

#include <cstdio>

namespace Korrin {

namespace {

void printCounts(const std::map<MessageType, MessageStatistics::TypeStatistics>& counts)
{
    for (const auto& [type, statistics] : counts)
        std::printf("  %s : %llu\n", messageTypeString(type), static_cast<unsigned long long>(statistics.count));
}

} // namespace

void MessageStatistics::incrementSentMessageCount(MessageType type)
{
    ++m_sent[type].count;
}

void MessageStatistics::incrementReceivedMessageCount(MessageType type)
{
    ++m_received[type].count;
}

void MessageStatistics::print(const char* name) const
{
    std::printf("Message statistics for %s:\nRECEIVED:\n", name);
    printCounts(m_received);
    std::printf("SENT:\n");
    printCounts(m_sent);
    std::fflush(stdout);
}

} // namespace Korrin

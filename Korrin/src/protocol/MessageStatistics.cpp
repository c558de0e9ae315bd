/*
 * Keeps one sorted array of counts per direction and turns it into ordered maps for reading and
 * printing. Messages arriving or leaving go through increment; print works on the copies that
 * ordered builds.
 */
#include "protocol/MessageStatistics.h"

#include <algorithm>
#include <cstdio>

namespace Korrin {

namespace {

void printCounts(const MessageStatistics::Counts& counts)
{
    for (const auto& [type, statistics] : counts)
        std::printf("  %s : %llu\n", messageTypeString(type), static_cast<unsigned long long>(statistics.count));
}

} // namespace

void MessageStatistics::Direction::increment(MessageType type)
{
    // Finds the first entry not below type, which is either its own entry or the place to insert
    // it. With 200 and 202 stored, 201 lands on 202 and goes in before it.
    const auto at = std::lower_bound(entries.begin(), entries.end(), type,
                                     [](const Entry& entry, MessageType wanted) { return entry.type < wanted; });
    if (at != entries.end() && at->type == type) {
        at->increment();
        return;
    }
    // Grown by one entry: a connection counts a few types, each new one rarely, and keeps its array.
    if (entries.size() == entries.capacity()) {
        Entries grown;
        grown.reserve(entries.size() + 1);
        grown.insert(grown.end(), entries.begin(), at);
        grown.push_back(Entry{type, 1, 0});
        grown.insert(grown.end(), at, entries.end());
        entries.swap(grown);
        return;
    }
    entries.insert(at, Entry{type, 1, 0});
}

MessageStatistics::Counts MessageStatistics::Direction::ordered() const
{
    Counts counts;
    // The entries are already ascending, so each one belongs at the map's end and the hint spares
    // a search.
    for (const Entry& entry : entries)
        counts.emplace_hint(counts.end(), entry.type, TypeStatistics{entry.count()});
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

#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Gantry {

// The ids of a table in the order they expire, and the ids of each group (a client's address) in
// that order too, so that a table finds what has expired and a group's oldest entry without a walk
// over all of it. Not locked itself: the table's own mutex guards it.
class ExpiryIndex
{
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Places the id, replacing its earlier place; an empty group counts the id in no group.
    void insert(const std::string& id, TimePoint expiresAt, const std::string& group);
    void erase(const std::string& id);
    // The ids that expired before now, removed from the index, the oldest first.
    std::vector<std::string> takeExpired(TimePoint now);
    size_t groupSize(const std::string& group) const;
    // The ids counted in some group.
    size_t groupedSize() const { return m_grouped; }
    // The id of the group that expires first; none for a group without ids.
    std::optional<std::string> oldestOf(const std::string& group) const;

private:
    using Entry = std::pair<TimePoint, std::string>;
    struct Place
    {
        TimePoint expiresAt;
        std::string group;
    };

    std::map<std::string, Place> m_places;
    std::set<Entry> m_order;
    std::map<std::string, std::set<Entry>> m_groups;
    size_t m_grouped = 0;
};

} // namespace Gantry

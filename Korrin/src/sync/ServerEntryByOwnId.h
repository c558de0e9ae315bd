#pragma once

#include <boost/container_hash/hash.hpp>

#include <cstddef>
#include <cstdint>

namespace Korrin {

// The hash and equality of an open-addressing table of entries, each keyed by the local id of the item it
// holds (entry.object->id()), so that the table stores no key beside the entry. A table looks an entry up
// by a LocalId, apart from the entries themselves.
template <typename Entry>
struct ServerEntryByOwnId
{
    struct LocalId
    {
        uint64_t id;
    };

    using is_transparent = void;

    size_t operator()(const Entry& entry) const { return boost::hash<uint64_t>()(entry.object->id()); }
    size_t operator()(LocalId key) const { return boost::hash<uint64_t>()(key.id); }
    bool operator()(const Entry& a, const Entry& b) const { return a.object->id() == b.object->id(); }
    bool operator()(LocalId key, const Entry& entry) const { return key.id == entry.object->id(); }
    bool operator()(const Entry& entry, LocalId key) const { return key.id == entry.object->id(); }
};

} // namespace Korrin

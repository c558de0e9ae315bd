#pragma once

#include "ostrel/FlagName.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Ostrel {

// Names of the bit masks of a flag set, with the records of the alias attributes that expose single
// flags or groups of flags as booleans. Immutable after construction.
class FlagNames {
public:
    struct FlagData {
        uint64_t flags = 0;
        int32_t aliasIndex = -1;      // alias created for this very name, -1 none
        int32_t valueAliasIndex = -1; // alias whose mask equals this name's mask, -1 none
    };

    struct Alias {
        QByteArray name;
        uint64_t flags = 0;
        // For a composite alias whose every bit has a single-bit alias: those aliases, lowest bit
        // first. Empty for a single-bit alias and for one that cannot be fully composed.
        std::vector<uint32_t> components;
    };

    using Pair = std::pair<QByteArray, FlagData>;

    FlagNames(const FlagName* entries, std::size_t count);
    FlagNames(std::initializer_list<FlagName> entries);

    // Exact match of a lower-case name; null when absent.
    const FlagData* find(const QByteArray& name) const;

    const std::vector<Pair>& names() const { return m_names; }
    const std::vector<Alias>& aliases() const { return m_aliases; }

private:
    std::vector<Pair> m_names;
    std::vector<Alias> m_aliases;
};

} // namespace Ostrel

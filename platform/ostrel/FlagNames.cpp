#include "ostrel/FlagNames.h"

#include <algorithm>
#include <map>

namespace Ostrel {

namespace {

bool nameLess(const FlagNames::Pair& pair, const QByteArray& name)
{
    return pair.first < name;
}

bool isSingleBit(uint64_t mask)
{
    return mask != 0 && (mask & (mask - 1)) == 0;
}

} // namespace

FlagNames::FlagNames(const FlagName* entries, std::size_t count)
{
    // Names, sorted; aliasIndex 0 marks a name that asks for an alias.
    for (std::size_t i = 0; i < count && entries[i].name; ++i) {
        const QByteArray name = QByteArray(entries[i].name).toLower();
        auto it = std::lower_bound(m_names.begin(), m_names.end(), name, nameLess);
        if (it == m_names.end() || it->first != name)
            it = m_names.insert(it, Pair(name, FlagData()));
        if (entries[i].alias && entries[i].value != 0)
            it->second.aliasIndex = 0;
        it->second.flags = entries[i].value;
    }

    // Aliases in name order; a later alias with the same mask replaces an earlier one in byMask,
    // while the first alias of each single bit is kept in byBit.
    std::map<uint64_t, int32_t> byMask;
    std::map<uint64_t, int32_t> byBit;
    for (Pair& pair : m_names) {
        if (pair.second.aliasIndex != 0)
            continue;
        const auto index = static_cast<int32_t>(m_aliases.size());
        m_aliases.push_back(Alias{pair.first, pair.second.flags, {}});
        pair.second.aliasIndex = index;
        pair.second.valueAliasIndex = index;
        byMask[pair.second.flags] = index;
        if (isSingleBit(pair.second.flags))
            byBit.emplace(pair.second.flags, index);
    }

    // Same-value aliases for plain names; component lists for composite aliases.
    for (Pair& pair : m_names) {
        FlagData& data = pair.second;
        if (data.aliasIndex < 0) {
            auto found = byMask.find(data.flags);
            if (found != byMask.end())
                data.valueAliasIndex = found->second;
            continue;
        }
        Alias& alias = m_aliases[static_cast<std::size_t>(data.aliasIndex)];
        for (int bit = 0; bit < 64; ++bit) {
            const uint64_t mask = uint64_t(1) << bit;
            if (!(alias.flags & mask))
                continue;
            auto found = byBit.find(mask);
            if (found == byBit.end() || found->second == data.aliasIndex) {
                alias.components.clear();
                break;
            }
            alias.components.push_back(static_cast<uint32_t>(found->second));
        }
    }
}

FlagNames::FlagNames(std::initializer_list<FlagName> entries)
    : FlagNames(entries.begin(), entries.size())
{
}

const FlagNames::FlagData* FlagNames::find(const QByteArray& name) const
{
    auto it = std::lower_bound(m_names.begin(), m_names.end(), name, nameLess);
    if (it != m_names.end() && it->first == name)
        return &it->second;
    return nullptr;
}

} // namespace Ostrel

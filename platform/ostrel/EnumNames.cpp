#include "ostrel/EnumNames.h"

#include <algorithm>

namespace Ostrel {

namespace {

bool nameLess(const EnumNames::Pair& pair, const QByteArray& name)
{
    return pair.first < name;
}

} // namespace

EnumNames::EnumNames(const EnumName* entries, std::size_t count)
{
    m_names.reserve(count);
    for (std::size_t i = 0; i < count && entries[i].name; ++i) {
        const QByteArray name = QByteArray(entries[i].name).toLower();
        auto it = std::lower_bound(m_names.begin(), m_names.end(), name, nameLess);
        if (it != m_names.end() && it->first == name)
            it->second = entries[i].value;
        else
            m_names.insert(it, Pair(name, entries[i].value));
    }
}

EnumNames::EnumNames(std::initializer_list<EnumName> entries)
    : EnumNames(entries.begin(), entries.size())
{
}

EnumNames::Lookup EnumNames::valueOf(const QByteArray& name) const
{
    auto it = std::lower_bound(m_names.begin(), m_names.end(), name, nameLess);
    if (it != m_names.end() && it->first == name)
        return {it->second, true};
    return {0, false};
}

QByteArray EnumNames::nameOf(int32_t value) const
{
    for (const Pair& pair : m_names) {
        if (pair.second == value)
            return pair.first;
    }
    return QByteArray();
}

} // namespace Ostrel

#pragma once

#include "ostrel/EnumName.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Ostrel {

// Names of the values of an enumeration: lower-case names sorted in byte order, unique; several
// names may share a value. Immutable after construction, so any thread may read it.
class EnumNames {
public:
    using Pair = std::pair<QByteArray, int32_t>;

    struct Lookup {
        int32_t value;
        bool found;
    };

    // Entries up to the first null name; names are lower-cased, a later duplicate name wins.
    EnumNames(const EnumName* entries, std::size_t count);
    EnumNames(std::initializer_list<EnumName> entries);

    // Exact byte match; callers that accept user text lower-case it first. Not found: {0, false}.
    Lookup valueOf(const QByteArray& name) const;
    // The first name in name order carrying the value; empty when none does.
    QByteArray nameOf(int32_t value) const;

    const std::vector<Pair>& names() const { return m_names; }

private:
    std::vector<Pair> m_names;
};

} // namespace Ostrel

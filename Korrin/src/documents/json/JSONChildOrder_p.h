#pragma once

#include "core/NameSortKey.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace Korrin {

// Sorts children waiting to be added (each with a key, its name and the order it was made in) in byte
// order of their names, of equal names the one made first first. The key is the eight bytes of a name
// after the part all the siblings share, so that most comparisons read no name.
template <typename Child>
void sortChildrenByName(std::vector<Child>& children)
{
    if (children.size() < 2)
        return;
    size_t shared = children.front().name.size();
    for (const Child& child : children) {
        const std::string_view first = children.front().name.substr(0, shared);
        shared = size_t(std::mismatch(first.begin(), first.end(), child.name.begin(), child.name.end()).first - first.begin());
    }
    for (Child& child : children)
        child.key = NameSortKey::at(child.name, shared);
    std::sort(children.begin(), children.end(), [shared](const Child& a, const Child& b) {
        if (a.key != b.key)
            return a.key < b.key;
        const int order = a.name.substr(shared).compare(b.name.substr(shared));
        return order != 0 ? order < 0 : a.made < b.made;
    });
}

} // namespace Korrin

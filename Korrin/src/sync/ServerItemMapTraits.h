#pragma once

#include "core/ItemMapTraits.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerNode.h"

namespace Korrin {

// A write id that meets a local id held by another item fails with the same text as a read id does. The
// server never looks a node up by name on a link, so its maps keep no name index: every receiver of a
// document would otherwise hold an entry for every node.
template <>
struct ItemMapTraits<ServerNode>
{
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";
    static constexpr bool indexesNames = false;

    static QByteArray nameOf(const ServerNode& node) { return node.name; }
};

template <>
struct ItemMapTraits<ServerAttribute>
{
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";
};

} // namespace Korrin

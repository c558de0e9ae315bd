#pragma once

#include "core/ItemMapTraits.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerNode.h"

namespace Korrin {

// The server's wire-id maps name a node by its name member, and a write id that meets a local id held by
// another item fails with the same text as a read id does.
template <>
struct ItemMapTraits<ServerNode>
{
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";

    static QByteArray nameOf(const ServerNode& node) { return node.name; }
};

template <>
struct ItemMapTraits<ServerAttribute>
{
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";
};

} // namespace Korrin

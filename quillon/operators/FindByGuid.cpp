/*
 * Searches a node tree recursively and stops at the first match.
 */
#include "quillon/operators/FindByGuid.h"

#include "documents/ServerNode.h"

namespace Quillon {

std::shared_ptr<Korrin::ServerNode> findByGuid(const std::shared_ptr<Korrin::ServerNode>& node, const QByteArray& guid)
{
    // A null start node, such as the root of a document that has none, simply finds nothing.
    if (!node)
        return nullptr;
    if (node->guid == guid)
        return node;
    for (const auto& [name, child] : node->children()) {
        if (std::shared_ptr<Korrin::ServerNode> found = findByGuid(child, guid))
            return found;
    }
    return nullptr;
}

} // namespace Quillon

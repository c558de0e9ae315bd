#pragma once

#include <QByteArray>

#include <memory>

namespace Korrin {
class ServerNode;
}

namespace Quillon {

// The first node of the subtree, depth first from node itself and through each node's children in
// name order, whose GUID equals guid byte for byte; null when none has it.
std::shared_ptr<Korrin::ServerNode> findByGuid(const std::shared_ptr<Korrin::ServerNode>& node, const QByteArray& guid);

} // namespace Quillon

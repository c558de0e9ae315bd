// The load of a stored document's node file straight into the live tree.
#include "documents/json/JSONStorageDocument.h"

#include "documents/json/JSONNodeTextReader_p.h"
#include "documents/json/JSONServerTreeBuilder_p.h"

#include "documents/ServerNode.h"

#include <optional>
#include <utility>

namespace Korrin {

JSONStorageDocument::ServerTree JSONStorageDocument::loadServerTreeInOnePass(ServerDocument* document,
                                                                             std::function<void()> rewrite)
{
    ServerTree tree;
    if (!rootNodeId.isEmpty() || !nodeTypes || directory.isEmpty())
        return tree;
    const QByteArray text = nodedataText();
    if (text.isEmpty())
        return tree;
    JSONServerTreeBuilder builder(document, nodeTypes, assetAttributes);
    const std::optional<QByteArray> storedRootId =
        JSONNodeTextReader::read(text, [&builder](JSONStorageNode::ObjectFields& node) { return builder.addNode(node); });
    tree.root = storedRootId ? builder.finish(*storedRootId) : nullptr;
    if (!tree.root) {
        tree.leftOut = builder.takeNodes();
        return tree;
    }
    // The state a load through stored nodes leaves once they are released: the root id kept until the
    // release, nothing pending, and the asset ids those nodes would have given.
    nodeMap.clear();
    rootNodeId = tree.root->guid;
    nodesChanged = false;
    nodeAssetIds = builder.assetIds();
    nodeAssetsStale = false;
    releaseNodesToFile(std::move(rewrite));
    return tree;
}

} // namespace Korrin

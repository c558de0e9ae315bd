#pragma once

#include "JSONAssetValueReader_p.h"
#include "documents/json/JSONStorageNode.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

class ServerDocument;
class ServerDocumentNodeTypes;
class ServerNode;
struct ServerNodeTypeDefinition;

// Builds a document's live tree straight from the node objects of its file as they are read, without
// stored nodes in between, for a file that loads without a repair: ids unique, every node's parent
// stored, only the root without one, every node below the root, siblings named apart, every node's
// type and attribute known and every value fitting its type. Such a file gives the tree the stored
// nodes would give. A node or a whole file outside that is refused (false, without a trace line), and
// the caller then loads the file through stored nodes, which repair it and say what they did.
class JSONServerTreeBuilder {
public:
    JSONServerTreeBuilder(ServerDocument* document, std::shared_ptr<ServerDocumentNodeTypes> types,
                          const QHash<QByteArray, QSet<QByteArray>>& assetAttributes);

    // One node object of the file, in file order; its fields may be taken.
    bool addNode(JSONStorageNode::ObjectFields& object);
    // Links the nodes below the root of that id (as stored, up to a zero byte): the root, or null.
    std::shared_ptr<ServerNode> finish(const QByteArray& storedRootId);

    // Every node made so far, for the caller to drop on the document's thread when the tree is not used.
    std::vector<std::shared_ptr<ServerNode>> takeNodes() { return std::move(m_nodes); }
    // The ids of the assets the nodes' asset attributes name, as a scan of the stored nodes finds them.
    const QSet<QByteArray>& assetIds() const { return m_assetIds; }

private:
    bool addAttributes(ServerNode& node, const ServerNodeTypeDefinition& definition,
                       std::vector<JSONStorageAttribute::ObjectFields>& attributes);

    ServerDocument* m_document;
    std::shared_ptr<ServerDocumentNodeTypes> m_types;
    const QHash<QByteArray, QSet<QByteArray>>& m_assetAttributes;
    JSONAssetValueReader m_assetReader;
    QSet<QByteArray> m_assetIds;
    // The nodes in file order, with the parent id each was stored with.
    std::vector<std::shared_ptr<ServerNode>> m_nodes;
    std::vector<QByteArray> m_parentIds;
};

} // namespace Korrin

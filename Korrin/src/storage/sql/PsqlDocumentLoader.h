#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace Korrin {

class PsqlConnection;
class ServerDocument;
class ServerNode;

// Reads a document's node tree from the node tables on the connection's worker thread: one query
// per stored node type, the columns turned straight into serialised attribute values, the tree
// assembled from the host ids under the stored root. The nodes are new objects that no other
// thread reaches until the document is given the root on the main thread.
class PsqlDocumentLoader {
public:
    // The root (null when the document has no stored root or no row holds it); nullopt when the load
    // failed (no node types, or a query failed). Throws std::invalid_argument for a simple value
    // type the registry cannot serialise, and what the attribute constructors throw.
    static std::optional<std::shared_ptr<ServerNode>> load(PsqlConnection& connection,
                                                           const std::shared_ptr<ServerDocument>& document);
    // The tree below the root id. A failed node-table query throws std::runtime_error, so that a
    // partial tree is never handed on (a later rewrite would drop the missing nodes).
    static std::shared_ptr<ServerNode> loadRoot(PsqlConnection& connection, const QByteArray& rootId,
                                                const std::shared_ptr<ServerDocument>& document);
};

} // namespace Korrin

#pragma once

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

class PsqlConnection;
class ServerDocument;
class ServerNode;

// Reads a document's node tree from the node tables on the connection's worker thread: one query
// per stored node type, the columns turned straight into serialised attribute values, the tree
// assembled from the host ids under the stored root. The nodes are new objects that no other
// thread reaches until the document is given the root on the main thread. Every node made belongs
// to the document's thread: the ones the tree leaves out are handed back to be dropped there.
class PsqlDocumentLoader {
public:
    struct Result {
        // The root (null when the document has no stored root or no row holds it); nullopt when the
        // load failed (no node types, a failed query, a value the registry cannot serialise).
        std::optional<std::shared_ptr<ServerNode>> root;
        // The nodes made but not in the tree below the root: detached rows, or all made by a failed load.
        std::vector<std::shared_ptr<ServerNode>> leftOut;
    };

    static Result load(PsqlConnection& connection, const std::shared_ptr<ServerDocument>& document);
};

} // namespace Korrin

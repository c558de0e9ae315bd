#pragma once

#include "ostrel/Node.h"

#include <memory>

namespace Korrin {

class DocumentConnection;

// A hidden child ".local-root-info" of a replica's root that ties the tree to its public document
// connection, held weakly; never serialised nor synchronised. Main thread only.
class ClientRootInfoNode : public Ostrel::Node
{
public:
    static constexpr const char* kName = ".local-root-info";

    // Attaches itself to host, when given, which owns it from then on.
    ClientRootInfoNode(Ostrel::Node* host, const std::shared_ptr<DocumentConnection>& documentConnection);
    ClientRootInfoNode(Ostrel::Node& host, const std::shared_ptr<DocumentConnection>& documentConnection);
    ~ClientRootInfoNode() override;

    // Empty once the connection is gone.
    std::shared_ptr<DocumentConnection> documentConnection() const { return m_documentConnection.lock(); }

    // The info node under the top-most host of the node's tree, or null.
    static ClientRootInfoNode* find(const Ostrel::Node& node);
    // The document connection of the tree the node is in; empty when there is none or it is gone.
    static std::shared_ptr<DocumentConnection> findDocumentConnection(const Ostrel::Node& node);

private:
    std::weak_ptr<DocumentConnection> m_documentConnection;
};

} // namespace Korrin

#pragma once

#include "ostrel/Node.h"

#include <memory>

namespace Korrin {

class DocumentConnection;

// A hidden child ".local-root-info" of a replica's root that ties the tree to its public document
// connection, held weakly. Main thread only.
class ClientRootInfoNode : public Ostrel::Node
{
public:
    static constexpr const char* kName = ".local-root-info";

    // Attaches itself to node, which owns it from then on.
    ClientRootInfoNode(Ostrel::Node& node, const std::shared_ptr<DocumentConnection>& documentConnection);
    ~ClientRootInfoNode() override;

    // The document connection of the tree the node is in: found under its top-most host; empty when
    // there is none or it is gone.
    static std::shared_ptr<DocumentConnection> findDocumentConnection(const Ostrel::Node& node);

private:
    std::weak_ptr<DocumentConnection> m_documentConnection;
};

} // namespace Korrin

#include "client/ClientRootInfoNode.h"

#include "client/DocumentConnection.h"

namespace Korrin {

ClientRootInfoNode::ClientRootInfoNode(Ostrel::Node& node, const std::shared_ptr<DocumentConnection>& documentConnection)
    : Ostrel::Node(nullptr, kName)
    , m_documentConnection(documentConnection)
{
    node.addAttribute(this);
}

ClientRootInfoNode::~ClientRootInfoNode() = default;

std::shared_ptr<DocumentConnection> ClientRootInfoNode::findDocumentConnection(const Ostrel::Node& node)
{
    const Ostrel::Node* top = &node;
    while (top->host())
        top = top->host();
    const auto* info = dynamic_cast<const ClientRootInfoNode*>(top->attribute(kName));
    return info ? info->m_documentConnection.lock() : nullptr;
}

} // namespace Korrin

#include "client/ClientRootInfoNode.h"

#include "client/DocumentConnection.h"

namespace Korrin {

ClientRootInfoNode::ClientRootInfoNode(Ostrel::Node* host, const std::shared_ptr<DocumentConnection>& documentConnection)
    : Ostrel::Node(nullptr, kName)
    , m_documentConnection(documentConnection)
{
    setSerializable(false);
    if (host)
        host->addAttribute(this);
}

ClientRootInfoNode::ClientRootInfoNode(Ostrel::Node& host, const std::shared_ptr<DocumentConnection>& documentConnection)
    : ClientRootInfoNode(&host, documentConnection)
{
}

ClientRootInfoNode::~ClientRootInfoNode() = default;

ClientRootInfoNode* ClientRootInfoNode::find(const Ostrel::Node& node)
{
    const Ostrel::Node* top = &node;
    while (top->host())
        top = top->host();
    return dynamic_cast<ClientRootInfoNode*>(top->attribute(kName));
}

std::shared_ptr<DocumentConnection> ClientRootInfoNode::findDocumentConnection(const Ostrel::Node& node)
{
    const ClientRootInfoNode* info = find(node);
    return info ? info->documentConnection() : nullptr;
}

} // namespace Korrin

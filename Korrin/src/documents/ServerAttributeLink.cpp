#include "documents/ServerAttributeLink.h"

#include "documents/ServerNode.h"

#include <array>

namespace Korrin {

// A canvas holds one per element that has attributes: one allocation class of 32 bytes.
static_assert(sizeof(ServerAttributeLink) <= 32, "an attribute link grew out of its allocation class");

bool ServerAttributeLink::namesDocumentOf(const ServerAttributeDocumentLink* document) const
{
    if (m_document.get() == document)
        return true;
    // Two links to the same live document: a thread that moved between many documents made a second one.
    return m_document && document && m_document->address() == document->address() && !m_document->expired()
           && !document->expired();
}

boost::intrusive_ptr<ServerAttributeLink> ServerAttributeLink::to(
    boost::intrusive_ptr<ServerAttributeDocumentLink> document, ServerNode* node)
{
    // The node's own link was made while a shared pointer owned the node: its attributes take it without the
    // node's weak pointer being copied and tested again.
    if (node && node->m_attributeLink && node->m_attributeLink->namesDocumentOf(document.get()))
        return node->m_attributeLink;
    std::weak_ptr<ServerNode> weakNode = node ? node->weak_from_this() : std::weak_ptr<ServerNode>();
    if (weakNode.expired()) {
        if (!document)
            return nullptr;
        // The links of no node this thread handed out last: attributes are made for a document before a node
        // takes them.
        thread_local std::array<boost::intrusive_ptr<ServerAttributeLink>, 4> recent;
        thread_local size_t next = 0;
        for (const boost::intrusive_ptr<ServerAttributeLink>& link : recent) {
            if (link && link->namesDocumentOf(document.get()))
                return link;
        }
        boost::intrusive_ptr<ServerAttributeLink> link(new ServerAttributeLink(std::move(document), {}));
        recent[next] = link;
        next = (next + 1) % recent.size();
        return link;
    }
    const boost::intrusive_ptr<ServerAttributeLink>& kept = node->m_attributeLink;
    if (kept && kept->namesDocumentOf(document.get()))
        return kept;
    node->m_attributeLink = new ServerAttributeLink(std::move(document), std::move(weakNode));
    return node->m_attributeLink;
}

} // namespace Korrin

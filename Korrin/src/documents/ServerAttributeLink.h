#pragma once

#include "documents/ServerAttributeDocumentLink.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include <memory>

namespace Korrin {

class ServerDocument;
class ServerNode;

// The weak links of an attribute to its document and its parent node in one pointer, shared by the attributes
// that have both in common: a node keeps the link it handed out last, so its attributes share one, and the
// attributes of no node share one per document and thread. A link never changes; an attribute that moves to
// another document or node takes another link. An attribute no longer held by its node keeps naming it, as it
// keeps naming its document, for as long as the node lives.
class ServerAttributeLink : public boost::intrusive_ref_counter<ServerAttributeLink, boost::thread_safe_counter>
{
public:
    ServerAttributeLink(boost::intrusive_ptr<ServerAttributeDocumentLink> document, std::weak_ptr<ServerNode> node)
        : m_document(std::move(document)), m_node(std::move(node))
    {
    }

    // The link to the document and the node, or null for neither. A node that no shared pointer owns counts as
    // none. Called on the thread the node belongs to (or, for no node, any thread).
    static boost::intrusive_ptr<ServerAttributeLink> to(boost::intrusive_ptr<ServerAttributeDocumentLink> document,
                                                        ServerNode* node);

    const boost::intrusive_ptr<ServerAttributeDocumentLink>& documentLink() const { return m_document; }
    std::shared_ptr<ServerDocument> document() const { return m_document ? m_document->document() : nullptr; }
    std::shared_ptr<ServerNode> node() const { return m_node.lock(); }
    // True when the link names the same live document as that one (or both name none).
    bool namesDocumentOf(const ServerAttributeDocumentLink* document) const;

private:
    const boost::intrusive_ptr<ServerAttributeDocumentLink> m_document;
    const std::weak_ptr<ServerNode> m_node;
};

} // namespace Korrin

#pragma once

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include <memory>

namespace Korrin {

class ServerDocument;

// A weak link to a document, shared by the attributes made for it: one pointer per attribute where a weak
// pointer of its own takes two. Links are handed out per thread, the last few documents' kept for reuse.
// A link never changes; a document at the address of a dead one gets a new link.
class ServerAttributeDocumentLink
    : public boost::intrusive_ref_counter<ServerAttributeDocumentLink, boost::thread_safe_counter>
{
public:
    explicit ServerAttributeDocumentLink(std::weak_ptr<ServerDocument> document, const ServerDocument* address)
        : m_document(std::move(document)), m_address(address)
    {
    }

    // The link to the document, or null for none (or one that no shared pointer owns yet).
    static boost::intrusive_ptr<ServerAttributeDocumentLink> to(ServerDocument* document);

    std::shared_ptr<ServerDocument> document() const { return m_document.lock(); }
    const ServerDocument* address() const { return m_address; }
    // True when the link names this document (compared without taking a reference).
    bool isOf(const std::shared_ptr<ServerDocument>& document) const
    {
        return document && !m_document.owner_before(document) && !document.owner_before(m_document);
    }
    bool expired() const { return m_document.expired(); }

private:
    const std::weak_ptr<ServerDocument> m_document;
    const ServerDocument* const m_address;
};

} // namespace Korrin

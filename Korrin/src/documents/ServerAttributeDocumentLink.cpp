#include "documents/ServerAttributeDocumentLink.h"

#include "documents/ServerDocument.h"

#include <array>

namespace Korrin {

boost::intrusive_ptr<ServerAttributeDocumentLink> ServerAttributeDocumentLink::to(ServerDocument* document)
{
    if (!document)
        return nullptr;
    // The links this thread handed out last: a loader makes a whole tree for one document, the main thread
    // moves between a few.
    thread_local std::array<boost::intrusive_ptr<ServerAttributeDocumentLink>, 4> recent;
    thread_local size_t next = 0;
    for (const boost::intrusive_ptr<ServerAttributeDocumentLink>& link : recent) {
        // A live document is the only object at its address; a dead one's link has expired.
        if (link && link->address() == document && !link->expired())
            return link;
    }
    std::weak_ptr<ServerDocument> weak = document->weak_from_this();
    if (weak.expired())
        return nullptr;
    boost::intrusive_ptr<ServerAttributeDocumentLink> link(new ServerAttributeDocumentLink(std::move(weak), document));
    recent[next] = link;
    next = (next + 1) % recent.size();
    return link;
}

} // namespace Korrin

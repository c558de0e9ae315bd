/*
 * Records two of the host's announcements, each as its method name, a space and the document's id,
 * in the order of the calls.
 */
#include "support/StubDocumentHost.h"

#include "documents/ServerDocument.h"

namespace TestSupport {

void StubDocumentHost::distributeDocumentInfoUpdate(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_calls.push_back("distributeDocumentInfoUpdate " + document->id());
}

void StubDocumentHost::documentStateUpdated(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    m_calls.push_back("documentStateUpdated " + document->id());
}

} // namespace TestSupport

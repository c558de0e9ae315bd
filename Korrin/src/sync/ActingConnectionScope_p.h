#pragma once

#include "documents/ServerDocument.h"

namespace Korrin {

// Makes a connection the document's acting one for a scope and restores the previous one on every way out,
// so the document does not echo the connection's own change back to it.
class ActingConnectionScope
{
public:
    ActingConnectionScope(ServerDocument& document, ServerDocumentSubscriber* connection)
        : m_document(document)
        , m_previous(document.actingConnection())
    {
        m_document.setActingConnection(connection);
    }
    ~ActingConnectionScope() { m_document.setActingConnection(m_previous); }
    ActingConnectionScope(const ActingConnectionScope&) = delete;
    ActingConnectionScope& operator=(const ActingConnectionScope&) = delete;

private:
    ServerDocument& m_document;
    ServerDocumentSubscriber* m_previous;
};

} // namespace Korrin

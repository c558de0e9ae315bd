#pragma once

namespace Korrin {

class ServerDocumentSubscriber;

// Makes the originator a document's acting connection for a scope and restores the previous one on
// every way out; null for the server's own changes, which every subscriber hears of.
class ActingFor
{
public:
    ActingFor(ServerDocumentSubscriber*& acting, ServerDocumentSubscriber* originator)
        : m_acting(acting), m_previous(acting)
    {
        m_acting = originator;
    }
    ~ActingFor() { m_acting = m_previous; }
    ActingFor(const ActingFor&) = delete;
    ActingFor& operator=(const ActingFor&) = delete;

private:
    ServerDocumentSubscriber*& m_acting;
    ServerDocumentSubscriber* m_previous;
};

} // namespace Korrin

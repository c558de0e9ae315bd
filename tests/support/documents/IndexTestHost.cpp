#include "support/documents/IndexTestHost.h"

#include "support/documents/ChannelTestServer.h"

#include <stdexcept>

namespace TestSupport {

IndexTestHost::IndexTestHost(const std::shared_ptr<ChannelTestServer>& server) : m_server(server) {}

std::shared_ptr<ChannelTestServer> IndexTestHost::server() const
{
    std::shared_ptr<ChannelTestServer> server = m_server.lock();
    if (!server)
        throw std::logic_error("IndexTestHost: the channel test server is gone");
    return server;
}

Futures::Executor* IndexTestHost::mainThreadExecutor() const
{
    return server()->mainThreadExecutor();
}

const Brisko::TypeRegistry& IndexTestHost::typeRegistry() const
{
    return server()->typeRegistry();
}

std::shared_ptr<Korrin::ServerDocumentHost> IndexTestHost::documentHost() const
{
    return server()->documentHost();
}

std::shared_ptr<Korrin::DocumentStorage> IndexTestHost::documentStorage() const
{
    return server()->documentStorage();
}

std::shared_ptr<Korrin::ServerDocuments> IndexTestHost::serverDocuments() const
{
    return server()->documents();
}

bool IndexTestHost::passwordProtectedCanvasesAllowed() const
{
    return server()->passwordProtectedCanvasesAllowed();
}

} // namespace TestSupport

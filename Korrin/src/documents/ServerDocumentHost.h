#pragma once

#include <memory>

namespace Futures {
class Executor;
}

namespace Korrin {

class ServerDocument;
class Settings;

// What a server document needs of the server that holds it: its settings and main-thread executor,
// and the announcements to the clients' document lists. The server object implements it; a
// document keeps it weakly.
class ServerDocumentHost
{
public:
    virtual ~ServerDocumentHost() = default;

    virtual const Settings& settings() const = 0;
    virtual Futures::Executor* mainThreadExecutor() const = 0;
    // Sends the document's new metadata to the clients' document lists.
    virtual void distributeDocumentInfoUpdate(const std::shared_ptr<ServerDocument>& document) = 0;
    // Tells the document handler of every client connection of the document's new state.
    virtual void documentStateUpdated(const std::shared_ptr<ServerDocument>& document) = 0;
};

} // namespace Korrin

#pragma once

#include <QByteArray>

#include <memory>

namespace Brisko {
class TypeRegistry;
}

namespace Futures {
class Executor;
}

namespace Korrin {

class AssetStorage;
class DocumentStorage;
class ServerDocument;
class ServerNode;
class Settings;

// What server documents and their registry need of the server that holds them: its settings,
// type registry, storage, asset store, server index entries and main-thread executor, and the
// announcements to the clients' document channels. The server object implements it; documents and the registry keep it weakly.
class ServerDocumentHost
{
public:
    virtual ~ServerDocumentHost() = default;

    virtual const Settings& settings() const = 0;
    virtual Futures::Executor* mainThreadExecutor() const = 0;
    virtual const Brisko::TypeRegistry& typeRegistry() const = 0;
    // Null before the storage is set up.
    virtual std::shared_ptr<DocumentStorage> documentStorage() const = 0;
    // Sends the document's new metadata to the clients' document lists.
    virtual void distributeDocumentInfoUpdate(const std::shared_ptr<ServerDocument>& document) = 0;
    // Tells the document handler of every client connection of the document's new state.
    virtual void documentStateUpdated(const std::shared_ptr<ServerDocument>& document) = 0;
    // Tells the document handler of every client connection that the document is gone.
    virtual void documentDeleted(const QByteArray& documentId) = 0;
    // The asset store; null when the server runs without one (snapshots then list no assets).
    virtual std::shared_ptr<AssetStorage> assetStorage() const { return nullptr; }
    // The server index's folder-tree entry of a canvas, null when there is none.
    virtual std::shared_ptr<ServerNode> findIndexNodeForCanvas(const QByteArray& canvasId) const
    {
        (void)canvasId;
        return nullptr;
    }
};

} // namespace Korrin

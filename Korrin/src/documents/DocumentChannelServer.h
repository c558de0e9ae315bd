#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace Brisko {
class TypeRegistry;
}

namespace Futures {
class Executor;
}

namespace Korrin {

class AssetStorage;
class AuditLog;
class DocumentStorage;
class PermissionManager;
class PermissionNode;
class ServerDocumentHost;
class ServerDocuments;
class ServerDocument;
class ServerIndex;
class Settings;
struct DocumentJSON;

// What the document channel needs of the server object: the documents registry and the host its
// documents are made with, the permission and audit services (either may be missing), storage,
// the executors the password checks hop between, and the server index's canvas entries. The
// server object implements it; channels reach it through their connection. Main thread only,
// except the executors.
class DocumentChannelServer
{
public:
    virtual ~DocumentChannelServer() = default;

    virtual std::shared_ptr<ServerDocuments> documents() const = 0;
    virtual std::shared_ptr<ServerDocumentHost> documentHost() const = 0;
    virtual const Brisko::TypeRegistry& typeRegistry() const = 0;
    virtual const Settings& settings() const = 0;
    // Null when the server runs without them.
    virtual const PermissionManager* permissionManager() const = 0;
    virtual AuditLog* auditLog() const = 0;
    virtual std::shared_ptr<DocumentStorage> documentStorage() const = 0;
    // Slow work (bcrypt) runs on the background executor and comes back on the main-thread one.
    virtual std::shared_ptr<Futures::Executor> channelBackgroundExecutor() const = 0;
    virtual std::shared_ptr<Futures::Executor> channelMainThreadExecutor() const = 0;
    // Only a server started in process lets canvases carry a password.
    virtual bool passwordProtectedCanvasesAllowed() const = 0;

    // Builds the document's JSON snapshot, loading the document first when needed, and hands it to
    // done on the main thread.
    virtual void requestDocumentJSON(const std::shared_ptr<ServerDocument>& document,
                                     std::function<void(const DocumentJSON&)> done) = 0;

    // The server index document exists, and the folder-tree entry of a canvas (null when none).
    virtual bool hasServerIndex() const = 0;
    virtual std::shared_ptr<PermissionNode> findNodeForCanvas(const QByteArray& canvasId) const = 0;
    // The server index imported canvases are filed in, and the asset store imports register their
    // assets with; null when the server runs without them.
    virtual ServerIndex* serverIndex() const { return nullptr; }
    virtual std::shared_ptr<AssetStorage> assetStorage() const { return nullptr; }
};

} // namespace Korrin

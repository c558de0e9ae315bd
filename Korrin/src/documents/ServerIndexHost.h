#pragma once

#include <memory>

namespace Brisko {
class TypeRegistry;
}

namespace Futures {
class Executor;
}

namespace Korrin {

class AssetMigration;
class DocumentStorage;
class PermissionManager;
class ServerDocumentHost;
class ServerDocuments;
class UserManager;

// What the server index needs of the server that holds it: its services (each may be absent), its
// main thread and how it was started. The server object implements it; the index keeps it weakly
// and does nothing that needs it once it is gone.
class ServerIndexHost
{
public:
    virtual ~ServerIndexHost() = default;

    virtual Futures::Executor* mainThreadExecutor() const = 0;
    virtual const Brisko::TypeRegistry& typeRegistry() const = 0;
    // The host handed to the documents the index creates.
    virtual std::shared_ptr<ServerDocumentHost> documentHost() const = 0;
    virtual std::shared_ptr<DocumentStorage> documentStorage() const = 0;
    virtual std::shared_ptr<ServerDocuments> serverDocuments() const = 0;
    virtual UserManager* userManager() const = 0;
    virtual PermissionManager* permissionManager() const = 0;
    // Set on a server started in process, without authentication.
    virtual bool isInternalServer() const = 0;
    virtual bool hasAuthentication() const = 0;
    virtual bool passwordProtectedCanvasesAllowed() const = 0;
    // Present while the asset store migrates from an older store.
    virtual AssetMigration* assetMigration() const = 0;
};

} // namespace Korrin

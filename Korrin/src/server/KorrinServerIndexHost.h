#pragma once

#include "documents/ServerIndexHost.h"

namespace Korrin {

class KorrinServer;

// The server as its server index sees it: services, storage, registry and how it was started.
// Main thread only.
class KorrinServerIndexHost : public ServerIndexHost {
public:
    explicit KorrinServerIndexHost(KorrinServer& server) : m_server(server) {}

    Futures::Executor* mainThreadExecutor() const override;
    const Brisko::TypeRegistry& typeRegistry() const override;
    std::shared_ptr<ServerDocumentHost> documentHost() const override;
    std::shared_ptr<DocumentStorage> documentStorage() const override;
    std::shared_ptr<ServerDocuments> serverDocuments() const override;
    UserManager* userManager() const override;
    PermissionManager* permissionManager() const override;
    bool isInternalServer() const override;
    bool hasAuthentication() const override;
    bool passwordProtectedCanvasesAllowed() const override;
    AssetMigration* assetMigration() const override;

private:
    KorrinServer& m_server;
};

} // namespace Korrin

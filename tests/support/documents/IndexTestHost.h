#pragma once

#include "documents/ServerIndexHost.h"

#include <memory>

namespace TestSupport {

class ChannelTestServer;

// The server as a real server index sees it, beside a ChannelTestServer: the same main thread,
// registry, documents, host and storage; no user manager; the permission manager the test sets
// (none by default, so that filing checks no rights). Holds the channel server weakly.
class IndexTestHost : public Korrin::ServerIndexHost
{
public:
    explicit IndexTestHost(const std::shared_ptr<ChannelTestServer>& server);

    Futures::Executor* mainThreadExecutor() const override;
    const Brisko::TypeRegistry& typeRegistry() const override;
    std::shared_ptr<Korrin::ServerDocumentHost> documentHost() const override;
    std::shared_ptr<Korrin::DocumentStorage> documentStorage() const override;
    std::shared_ptr<Korrin::ServerDocuments> serverDocuments() const override;
    Korrin::UserManager* userManager() const override { return nullptr; }
    Korrin::PermissionManager* permissionManager() const override { return m_permissions; }
    bool isInternalServer() const override { return false; }
    bool hasAuthentication() const override { return true; }
    bool passwordProtectedCanvasesAllowed() const override;
    Korrin::AssetMigration* assetMigration() const override { return nullptr; }

    void setPermissionManager(Korrin::PermissionManager* permissions) { m_permissions = permissions; }

private:
    std::shared_ptr<ChannelTestServer> server() const;

    std::weak_ptr<ChannelTestServer> m_server;
    Korrin::PermissionManager* m_permissions = nullptr;
};

} // namespace TestSupport

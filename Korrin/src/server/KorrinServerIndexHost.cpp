/*
 * Answers the server index by forwarding each question to the server at the time of the call;
 * nothing is cached here, so a replaced service or storage shows at the next call.
 */
#include "server/KorrinServerIndexHost.h"

#include "accounts/AuthHandler.h"
#include "assets/AssetMigration.h"
#include "core/MainThreadExecutor.h"
#include "server/KorrinServer.h"

namespace Korrin {

Futures::Executor* KorrinServerIndexHost::mainThreadExecutor() const
{
    return m_server.mainThreadExecutor().get();
}

const Brisko::TypeRegistry& KorrinServerIndexHost::typeRegistry() const
{
    return m_server.typeRegistry();
}

std::shared_ptr<ServerDocumentHost> KorrinServerIndexHost::documentHost() const
{
    return m_server.documentHost();
}

std::shared_ptr<DocumentStorage> KorrinServerIndexHost::documentStorage() const
{
    return m_server.storage();
}

std::shared_ptr<ServerDocuments> KorrinServerIndexHost::serverDocuments() const
{
    return m_server.documents();
}

UserManager* KorrinServerIndexHost::userManager() const
{
    return m_server.userManager();
}

PermissionManager* KorrinServerIndexHost::permissionManager() const
{
    return m_server.permissionManager();
}

bool KorrinServerIndexHost::isInternalServer() const
{
    return m_server.isInternal();
}

bool KorrinServerIndexHost::hasAuthentication() const
{
    return m_server.authHandler() != nullptr;
}

bool KorrinServerIndexHost::passwordProtectedCanvasesAllowed() const
{
    // Follows from the server being internal; no setting is consulted.
    return m_server.isInternal();
}

AssetMigration* KorrinServerIndexHost::assetMigration() const
{
    // The shared pointer is a temporary, but the server's migration lists hold the object too; the
    // raw pointer is good only as long as they do.
    return m_server.assetMigration().get();
}

} // namespace Korrin

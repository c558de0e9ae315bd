/*
 * Lets the PostgreSQL store reach the server: the getters answer on the calling thread, while the
 * deletion of mipmaps is handed to the main thread's executor.
 */
#include "server/KorrinServerPsqlHost.h"

#include "assets/ServerMipmapHandler.h"
#include "core/MainThreadExecutor.h"
#include "server/KorrinServer.h"

namespace Korrin {

std::shared_ptr<ServerDocumentHost> KorrinServerPsqlHost::documentHost()
{
    return m_server.documentHost();
}

bool KorrinServerPsqlHost::isStarted() const
{
    return m_server.isStarted();
}

std::shared_ptr<AssetStorage> KorrinServerPsqlHost::assetStorage() const
{
    return m_server.assetStorage();
}

void KorrinServerPsqlHost::deleteMipmaps(const std::unordered_set<QByteArray>& publicHashes)
{
    // The mipmap handler is made and used on the main thread.
    std::weak_ptr<KorrinServer> weak = m_server.weak_from_this();
    // The hashes are captured by value, as the caller's set may be gone when the task runs; if the
    // server is gone by then, the task does nothing.
    m_server.mainThreadExecutor()->add([weak, publicHashes] {
        const std::shared_ptr<KorrinServer> server = weak.lock();
        if (!server)
            return;
        if (const std::shared_ptr<ServerMipmapHandler> mipmaps = server->mipmapHandler())
            mipmaps->deleteAssets(publicHashes);
    });
}

} // namespace Korrin

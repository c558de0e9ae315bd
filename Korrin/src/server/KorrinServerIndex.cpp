/*
 * Ties the server object to its server index: it opens the index, hands out callbacks that reach
 * it, and finds the asset migration among the migration lists. setComponents() has to come before
 * openServerIndex(), which takes the index's factory from the components. The callbacks look the
 * index up at each call, so they can be stored before one exists and still work after it is
 * replaced.
 */
#include "server/KorrinServer.h"

#include "assets/AssetMigration.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "sql/DBMigrationList.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

namespace Korrin {

void KorrinServer::setComponents(ServerComponents components)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_components = std::move(components);
    // hasServerIndex stands for the whole set: when it is given, the set is kept as it came, and
    // gaps in it are not filled from the server's own callbacks.
    if (!m_components.indexAccess.hasServerIndex)
        m_components.indexAccess = ownIndexAccess();
}

ServerIndexAccess KorrinServer::ownIndexAccess()
{
    // Each call finds the index of the latest start; without one it answers as a server without an index.
    std::weak_ptr<KorrinServer> weak = weak_from_this();
    // The reference is weak because the server itself stores these callbacks in m_components; a
    // strong one would keep the server alive through its own member.
    const auto index = [weak]() -> ServerIndex* {
        const std::shared_ptr<KorrinServer> server = weak.lock();
        return server ? server->serverIndex() : nullptr;
    };
    ServerIndexAccess access;
    access.hasServerIndex = [index] { return index() != nullptr; };
    access.hasHomeFolder = [index](int userId) {
        ServerIndex* found = index();
        return found && found->homeFolder(userId) != nullptr;
    };
    access.createHomeFolder = [index](const User& user) {
        if (ServerIndex* found = index())
            found->createHomeFolder(user);
    };
    access.renameHomeFolder = [index](const User& user) {
        if (ServerIndex* found = index())
            found->renameHomeFolder(user);
    };
    access.deleteUserContent = [index](int userId) {
        if (ServerIndex* found = index())
            found->deleteUserContent(userId);
    };
    access.findIndexNode = [index](const QByteArray& nodeId) -> std::shared_ptr<PermissionNode> {
        ServerIndex* found = index();
        return found ? found->findNodeByGuid(nodeId) : nullptr;
    };
    access.findIndexNodeForCanvas = [index](const QByteArray& canvasId) -> std::shared_ptr<PermissionNode> {
        ServerIndex* found = index();
        return found ? found->findNodeForCanvas(canvasId) : nullptr;
    };
    access.findIndexFolderByName = [index](const QByteArray& name) -> std::shared_ptr<PermissionNode> {
        ServerIndex* found = index();
        return found ? found->findFolderByName(name) : nullptr;
    };
    return access;
}

bool KorrinServer::openServerIndex()
{
    // The old index goes first, so a start without a factory, storage or documents leaves none
    // behind. Having no index counts as success; false means that one was made but failed to get
    // ready.
    m_serverIndex.reset();
    if (!m_components.openServerIndex || !m_storage || !m_documents)
        return true;
    m_serverIndex = m_components.openServerIndex(*this);
    if (!m_serverIndex)
        return true;
    // The index repairs and mirrors itself on the main thread before it is ready; the work that comes back
    // from the store's thread is run here rather than at the executor driver's next tick.
    Futures::Future<Futures::Unit> ready = m_serverIndex->whenReady();
    serveMainThreadUntil([&ready] { return ready.isReady(); });
    if (ready.hasException()) {
        const std::string reason = ready.result().exception().what();
        Ferrow::Trace::error("KorrinServer::start # The server index did not open: %s", reason.c_str());
        return false;
    }
    return true;
}

// Goes through the lists in order and returns the first match, or null if there is none; null
// lists are skipped.
std::shared_ptr<AssetMigration> KorrinServer::assetMigration() const
{
    for (const std::shared_ptr<DBMigrationList>& list : m_migrationLists) {
        if (!list)
            continue;
        for (const std::shared_ptr<DBMigration>& migration : list->migrations)
            if (auto asset = std::dynamic_pointer_cast<AssetMigration>(migration))
                return asset;
    }
    return nullptr;
}

} // namespace Korrin

// Start-up removal of unreachable node rows, and the collection of assets nothing references.
#include "storage/sql/DocumentStoragePSQL.h"

#include "assets/AssetStorage.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeRows.h"
#include "storage/sql/PsqlStoreHost.h"
#include "sql/SqlHelpers.h"

#include <QSqlQuery>

#include <stdexcept>
#include <unordered_set>

namespace Korrin {

void DocumentStoragePSQL::deleteUnreferencedNodes()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The task needs the connection alone, so the clean-up runs even if the store is released
    // before its turn.
    Futures::via(m_connection.get(), [connection = m_connection] { PsqlNodeRows::deleteUnreferencedNodes(*connection); });
}

void DocumentStoragePSQL::runGc()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The connection keeps the idle callback and the store owns the connection, so a strong
    // pointer here would form a cycle in which neither is ever freed.
    const std::weak_ptr<DocumentStoragePSQL> weak = weak_from_this();
    // A failed run ends quietly; the connection's thread goes on and the next idle run tries again.
    auto run = [weak] {
        const std::shared_ptr<DocumentStoragePSQL> store = weak.lock();
        if (!store)
            return;
        try {
            store->runGcImpl();
        } catch (const std::exception&) {
        }
    };
    m_connection->add([connection = m_connection, run] {
        run();
        connection->setIdleCallback(run);
    });
}

void DocumentStoragePSQL::runGcImpl()
{
    FERROW_ASSERT_THREAD(*m_connection);
    const std::shared_ptr<PsqlStoreHost> host = m_host.lock();
    if (!host || !host->isStarted())
        return;
    const std::shared_ptr<AssetStorage> assets = host->assetStorage();
    if (!assets)
        return;
    // Starts with all public hashes and strikes out those found in node rows; what is left has no
    // reference. An asset added after this point is not in the set, so this run cannot delete it.
    std::unordered_set<QByteArray> unreferenced = assets->allPublicHashes();
    QSqlQuery* query = m_connection->queries().query(m_nodeTables.selectDistinctAssets());
    // Going on after a failed query would leave all hashes in the set and delete assets still in
    // use.
    if (!execSql(*query, "DocumentStoragePSQL", __LINE__, "runGcImpl"))
        throw std::runtime_error("SQL query failed");
    while (query->next()) {
        const QByteArray hex = query->value(0).toByteArray();
        // A hash of 32 bytes is 64 hex digits; values of another length, such as an empty one,
        // name no asset.
        if (hex.size() == 64)
            unreferenced.erase(QByteArray::fromHex(hex));
    }
    // The query belongs to the connection's prepared queries and is used again, so its result is
    // released here.
    query->finish();
    if (unreferenced.empty())
        return;
    assets->deleteAssets(unreferenced);
    host->deleteMipmaps(unreferenced);
}

} // namespace Korrin

/*
 * Starts an asset store on a SQLite database in a fresh directory and, on destruction, waits for
 * the connection's queued work before that directory is removed.
 */
#include "support/assets/SqliteAssetStore.h"

#include "assets/AssetStorage.h"
#include "futures/Future.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <stdexcept>

namespace TestSupport {

SqliteAssetStore::SqliteAssetStore()
    : connection(std::make_shared<Korrin::SqliteConnection>(dir.filePath(QStringLiteral("accounts.db"))))
{
    // The account database's own migration creates the asset table.
    if (!connection->init(Korrin::SqlSettings(), {Korrin::assetMigrationsSqlite(QString(), QString())}))
        throw std::runtime_error("SqliteAssetStore: the asset database did not start");
    store = Korrin::AssetStorage::create(dir.filePath(QStringLiteral("assets")), connection);
    store->waitInit();
}

SqliteAssetStore::~SqliteAssetStore()
{
    // The store goes first, so the empty task waited for next is queued behind whatever the store
    // has posted to the connection.
    store.reset();
    Futures::via(connection.get(), [] {}).get();
}

} // namespace TestSupport

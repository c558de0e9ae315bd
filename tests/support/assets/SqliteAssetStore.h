#pragma once

#include "ferrow/TemporaryDir.h"

#include <memory>

namespace Korrin {
class AssetStorage;
class SqliteConnection;
}

namespace TestSupport {

// A real asset store, started and ready, over its own SQLite account database in a temporary directory.
// At its end the statements it queued run before the directory goes.
class SqliteAssetStore
{
public:
    SqliteAssetStore();
    ~SqliteAssetStore();
    SqliteAssetStore(const SqliteAssetStore&) = delete;
    SqliteAssetStore& operator=(const SqliteAssetStore&) = delete;

    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::SqliteConnection> connection;
    std::shared_ptr<Korrin::AssetStorage> store;
};

} // namespace TestSupport

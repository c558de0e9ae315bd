#pragma once

#include <QString>

#include <memory>

namespace Korrin {

class DBMigrationList;

// The migration lists of the core library's own modules. Each call builds new lists and steps.

// Module "core" of the PostgreSQL server database (22 versions; 13 converts the asset store).
std::shared_ptr<DBMigrationList> coreServerMigrationsPsql(const QString& assetDirectory);
// Module "core" of the SQLite account database of the JSON storage mode.
std::shared_ptr<DBMigrationList> coreServerMigrationsSqlite();
// Module "assets" of the JSON storage mode: the asset store conversion.
std::shared_ptr<DBMigrationList> assetMigrationsSqlite(const QString& jsonStorageDirectory,
                                                       const QString& assetDirectory);
// Module "node_test": node tables for tests of the node storage.
std::shared_ptr<DBMigrationList> nodeTestServerMigrationsPsql();

} // namespace Korrin

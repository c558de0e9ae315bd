#pragma once

#include "config/Settings.h"
#include "server/KorrinServer.h"
#include "sql/SqlSettings.h"

#include <QString>

namespace TestSupport {

// A real server of this library on the PostgreSQL store, for the tests that run one on a database of the
// test cluster: the common settings of JsonStoreServer with the SQL store instead of the JSON store.
class PostgresStoreServer
{
public:
    // The common settings on the data root with the store in the database that sql reaches.
    static Korrin::Settings settings(const QString& root, const Korrin::SqlSettings& sql);
    // The same for a database that holds the node tables of the server index and of the node test types
    // only: the document types are the index's (copied below the root) and the node test ones.
    static Korrin::Settings nodeTestSettings(const QString& root, const Korrin::SqlSettings& sql);
    // The migrations of such a database: the core tables, the server index's and the node test types'.
    static Korrin::KorrinServer::MigrationLists nodeTestMigrations(const Korrin::Settings& settings);
};

} // namespace TestSupport

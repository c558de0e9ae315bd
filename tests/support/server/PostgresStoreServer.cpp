/*
 * Turns the common test settings into ones for a PostgreSQL store by switching the JSON store off
 * and copying the connection values from the given SqlSettings. The node test variant builds on
 * that and changes only the document type folders; its migration lists are then made from the
 * finished settings.
 */
#include "support/server/PostgresStoreServer.h"

#include "support/ServerIndexTypes.h"
#include "support/server/JsonStoreServer.h"

#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

#include <gtest/gtest.h>

namespace TestSupport {

Korrin::Settings PostgresStoreServer::settings(const QString& root, const Korrin::SqlSettings& sql)
{
    Korrin::Settings s = JsonStoreServer::commonSettings(root);
    s.setSqlEnabled(true);
    s.setJsonStorageEnabled(false);
    s.setSqlHost(sql.sqlHost());
    s.setSqlPort(sql.sqlPort());
    s.setSqlUserName(sql.sqlUserName());
    s.setSqlPassword(sql.sqlPassword());
    s.setSqlDatabaseName(sql.sqlDatabaseName());
    s.setSqlSchemaName(sql.sqlSchemaName());
    return s;
}

Korrin::Settings PostgresStoreServer::nodeTestSettings(const QString& root, const Korrin::SqlSettings& sql)
{
    Korrin::Settings s = settings(root, sql);
    const QString indexTypes = root + QStringLiteral("/types");
    // A failed copy marks the running test as failed but does not stop it, and the settings are
    // returned all the same.
    EXPECT_TRUE(copyServerIndexType(indexTypes));
    // Two folders joined by a semicolon: the root "/tmp/a" gives
    // "/tmp/a/types;quadrelle:server/db/node_test".
    s.setDocumentTypeDirectory(indexTypes + QStringLiteral(";quadrelle:server/db/node_test"));
    return s;
}

Korrin::KorrinServer::MigrationLists PostgresStoreServer::nodeTestMigrations(const Korrin::Settings& settings)
{
    return {Korrin::coreServerMigrationsPsql(settings.assetDir()), Korrin::serverIndexMigrationsPsql(),
            Korrin::nodeTestServerMigrationsPsql()};
}

} // namespace TestSupport

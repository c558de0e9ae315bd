#include "support/server/PostgresStoreServer.h"

#include "support/server/JsonStoreServer.h"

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

} // namespace TestSupport

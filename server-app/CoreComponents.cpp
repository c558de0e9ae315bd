#include "server-app/CoreComponents.h"

#include "config/Settings.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

namespace BreviaServer {

CoreComponents CoreComponents::defaults()
{
    CoreComponents c;
    c.migrations = [](const Korrin::Settings& settings) -> Korrin::KorrinServer::MigrationLists {
        if (settings.isSqlEnabled())
            return {Korrin::coreServerMigrationsPsql(settings.assetDir()), Korrin::serverIndexMigrationsPsql()};
        return {Korrin::coreServerMigrationsSqlite(),
                Korrin::assetMigrationsSqlite(settings.jsonStorageRootDir(), settings.assetDir())};
    };
    c.sqlDocumentTypes = [] { return QStringList{QStringLiteral("server-index")}; };
    return c;
}

} // namespace BreviaServer

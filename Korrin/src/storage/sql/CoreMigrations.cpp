/*
 * Builds the migration lists for the PostgreSQL and SQLite databases, each as a new list that the
 * caller receives. Most entries are SQL files, which addFiles turns into steps by pairing a
 * version with a resource path; the asset migrations are C++ steps appended by hand. Every list is
 * filled in ascending version order, and a step carries its module name beside its version.
 */
#include "storage/sql/CoreMigrations.h"

#include "assets/AssetMigrationJson.h"
#include "assets/AssetMigrationPsql.h"
#include "sql/DBMigrationList.h"
#include "sql/DBTrivialMigration.h"

#include <initializer_list>
#include <utility>

namespace Korrin {

namespace {

using FileSteps = std::initializer_list<std::pair<int, const char*>>;

// Appends one step per pair, in the order given, after whatever the list already holds. The
// version comes from the pair and is never parsed from the file name, so the two numbers may
// differ: node_test has version 2 in 001_server_index.sql.
void addFiles(DBMigrationList& list, const QString& module, const QString& folder, FileSteps steps)
{
    // Folder "core.sqlite" and file "001_users.sql" give
    // "quadrelle:server/db/core.sqlite/001_users.sql".
    for (const auto& [version, file] : steps)
        list.migrations.append(std::make_shared<DBTrivialMigration>(
            module, QStringLiteral("quadrelle:server/db/%1/%2").arg(folder, QString::fromLatin1(file)), version));
}

} // namespace

std::shared_ptr<DBMigrationList> coreServerMigrationsPsql(const QString& assetDirectory)
{
    const QString module = QStringLiteral("core");
    auto list = std::make_shared<DBMigrationList>();
    addFiles(*list, module, module,
             {{1, "001_core_tables.sql"},
              {2, "002_dashboard_tables.sql"},
              {3, "003_expand_documents.sql"},
              {4, "004_admin_passwords.sql"},
              {5, "005_sizei.sql"},
              {6, "006_dashboard_server_restarts.sql"},
              {7, "007_asset_suffix.sql"},
              {8, "008_password_scheme.sql"},
              {9, "009_document_auxiliary_assets.sql"},
              {10, "010_postgres_performance.sql"},
              {11, "011_not_null.sql"},
              {12, "012_users.sql"}});
    // Version 13 is code rather than an SQL file, so the files are added in two calls around it to
    // keep the list ascending.
    list->migrations.append(std::make_shared<AssetMigrationPsql>(assetDirectory, module, 13));
    addFiles(*list, module, module,
             {{14, "014_document_metadata.sql"},
              {15, "015_drop_stats.sql"},
              {16, "016_add_password_history.sql"},
              {17, "017_add_password_timestamp.sql"},
              {18, "018_document_referenced_assets.sql"},
              {19, "019_account_builtins.sql"},
              {20, "020_permissions.sql"},
              {21, "021_account_tokens.sql"},
              {22, "022_audit_logs.sql"},
              {23, "023_password_reset_tokens.sql"},
              {24, "024_audit_logs_user_id_index.sql"}});
    return list;
}

std::shared_ptr<DBMigrationList> coreServerMigrationsSqlite()
{
    auto list = std::make_shared<DBMigrationList>();
    // The module is "core" as for PostgreSQL, but the folder and numbering are separate: password
    // history is version 2 here and 16 there.
    addFiles(*list, QStringLiteral("core"), QStringLiteral("core.sqlite"),
             {{1, "001_users.sql"},
              {2, "002_add_password_history.sql"},
              {3, "003_add_password_timestamp.sql"},
              {4, "004_account_builtins.sql"},
              {5, "005_permissions.sql"},
              {6, "006_account_tokens.sql"},
              {7, "007_audit_logs.sql"},
              {8, "008_password_reset_tokens.sql"},
              {9, "009_audit_logs_user_id_index.sql"}});
    return list;
}

std::shared_ptr<DBMigrationList> assetMigrationsSqlite(const QString& jsonStorageDirectory,
                                                       const QString& assetDirectory)
{
    auto list = std::make_shared<DBMigrationList>();
    // Numbered from 1 under its own module, "assets", apart from the "core" versions.
    list->migrations.append(
        std::make_shared<AssetMigrationJson>(jsonStorageDirectory, assetDirectory, QStringLiteral("assets"), 1));
    return list;
}

std::shared_ptr<DBMigrationList> nodeTestServerMigrationsPsql()
{
    auto list = std::make_shared<DBMigrationList>();
    addFiles(*list, QStringLiteral("node_test"), QStringLiteral("node_test"),
             {{1, "001_node_test_tables.sql"}, {2, "001_server_index.sql"}});
    return list;
}

} // namespace Korrin

#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace Korrin {
class DBMigrationList;
class Settings;
}

namespace Quillon {

// The database migration sets of the data model: ordered module lists that the server hands to the
// synchronisation server, which migrates them in order and records each module's version. Every call
// builds new lists and steps; nothing is kept between calls.
using MigrationSet = QList<std::shared_ptr<Korrin::DBMigrationList>>;

// The set for the configured storage: PostgreSQL with "sql/enabled", else the SQLite account
// database beside the JSON documents.
MigrationSet breviaServerMigrations(const Korrin::Settings& settings);
// "core", "vantor_actions", "server_indexes", "brevia_data_model" and "client_states".
MigrationSet breviaServerMigrationsPsql(const QString& assetDirectory);
// "core", "assets" and "client_states".
MigrationSet breviaServerMigrationsSqlite(const QString& jsonDocumentRoot, const QString& assetDirectory);
// A client's local database: "assets" alone, without JSON documents.
MigrationSet breviaClientMigrationsSqlite(const QString& assetDirectory);

// Module "vantor_actions": the code-action tables (versions 1 to 4).
std::shared_ptr<Korrin::DBMigrationList> vantorActionServerMigrationsPsql();
// Module "brevia_data_model": the canvas, personal-folder and client-state tables (versions 1 to 33).
std::shared_ptr<Korrin::DBMigrationList> breviaQuillonMigrationsPsql();

} // namespace Quillon

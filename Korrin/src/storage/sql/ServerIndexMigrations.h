#pragma once

#include <memory>

namespace Korrin {

class DBMigrationList;

// Module "server_indexes" of the PostgreSQL server database: the node tables of the server index
// (versions 1 to 6; version 2 changes nothing). The server migrates it after the "core" list. Each
// call builds a new list and new steps.
std::shared_ptr<DBMigrationList> serverIndexMigrationsPsql();

} // namespace Korrin

#pragma once

#include <QString>

#include <optional>

namespace Korrin {

// Copies an SQLite database page by page through SQLite's online backup, so a server that has the
// source open keeps working and the copy is consistent. The reason of a failure, nothing on success.
std::optional<QString> copySqliteDatabase(const QString& source, const QString& target);

// Checks that a database file opens and passes SQLite's quick check.
std::optional<QString> checkSqliteDatabase(const QString& file);

} // namespace Korrin

#pragma once

#include <QString>
#include <QStringList>

class QIODevice;

namespace Korrin {

class SqlConnection;

// Bookkeeping of module versions in the versions table, and running SQL files. Holds no data;
// every operation runs on the connection's worker thread.
class DBMigrationCore {
public:
    virtual ~DBMigrationCore();

    static QString versionsTableName();
    void ensureThatVersionsTableExists(SqlConnection& connection);
    // The module's version in the database: its row, else 1 when a table named like the module
    // exists, else 0 (also when the read fails).
    int getModuleVersion(SqlConnection& connection, const QString& module);
    bool setModuleVersion(SqlConnection& connection, const QString& module, int version);
    // Runs the statements in order and stops at the first that fails.
    bool applyCommands(SqlConnection& connection, const QStringList& statements);
    // Splits an SQL file into statements: comments dropped, white space simplified, a statement
    // ends with a line that ends in ";".
    static QStringList parseSqlCommands(QIODevice& device);
};

} // namespace Korrin

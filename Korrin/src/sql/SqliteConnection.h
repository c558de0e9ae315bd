#pragma once

#include "sql/SqlConnection.h"

namespace Korrin {

// The SQL connection of the JSON storage mode: one SQLite database file, created with its
// directory when missing, migrated at start-up; no schema, required tables or indexes.
class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(const QString& databaseFile);
    ~SqliteConnection() override;

    QString databaseFile() const { return m_databaseFile; }

    bool tableExists(const QString& table) override;
    SqlResult<QSet<QString>> tableColumns(const QString& table) override;

protected:
    QSqlDatabase initDb(const SqlSettings& settings) override;

private:
    QString m_databaseFile;
};

} // namespace Korrin

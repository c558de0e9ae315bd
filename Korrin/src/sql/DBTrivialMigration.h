#pragma once

#include "sql/DBMigration.h"

namespace Korrin {

// A step that runs the statements of one SQL file (a "quadrelle:" name or a path).
class DBTrivialMigration : public DBMigration {
public:
    DBTrivialMigration(const QString& moduleName, const QString& fileName, int targetVersion);
    ~DBTrivialMigration() override;

    QString fileName() const { return m_fileName; }
    bool migrate(SqlConnection& connection) override;

private:
    QString m_fileName;
};

} // namespace Korrin

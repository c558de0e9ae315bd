#pragma once

#include "sql/DBMigrationCore.h"

#include <QString>

namespace Korrin {

class SqlConnection;

// One migration step: brings its module to the target version. The list runs it inside a
// transaction together with the version update.
class DBMigration : public DBMigrationCore {
public:
    DBMigration(const QString& moduleName, int targetVersion);
    ~DBMigration() override;

    QString moduleName() const { return m_moduleName; }
    int targetVersion() const { return m_targetVersion; }

    // True when the step succeeded; reports failures in the log.
    virtual bool migrate(SqlConnection& connection) = 0;

private:
    QString m_moduleName;
    int m_targetVersion;
};

} // namespace Korrin

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {

class DBMigration;
class SqlConnection;

// The migration steps of one module. Steps run in ascending target version, whatever their order
// in the list; each step and its version update form one transaction.
class DBMigrationList {
public:
    struct ValidationResult {
        QString moduleName;
        int currentVersion = -1;
        int targetVersion = -1;
        QList<std::shared_ptr<DBMigration>> pendingSteps;
    };

    // Target version of the last step in the list; 0 for an empty list.
    int lastMigrationVersion() const;
    // Checks the list against the database; fills the result when one is given.
    bool validate(SqlConnection& connection, ValidationResult* result);
    bool migrate(SqlConnection& connection);

    QList<std::shared_ptr<DBMigration>> migrations;
};

// Per module (UTF-8 name), the highest version that the lists know.
QMap<QByteArray, uint32_t> migrationsToModuleVersions(const QList<std::shared_ptr<DBMigrationList>>& lists);

} // namespace Korrin

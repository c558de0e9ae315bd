#include "sql/DBMigrationList.h"

#include "ferrow/Trace.h"
#include "sql/DBMigration.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlError>

#include <algorithm>
#include <map>

namespace Korrin {

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

int DBMigrationList::lastMigrationVersion() const
{
    return migrations.isEmpty() ? 0 : migrations.last()->targetVersion();
}

bool DBMigrationList::validate(SqlConnection& connection, ValidationResult* result)
{
    if (migrations.isEmpty())
        return false;
    QString module;
    std::map<int, std::shared_ptr<DBMigration>> byVersion;
    for (const auto& step : migrations) {
        if (module.isEmpty()) {
            module = step->moduleName();
            if (result)
                result->moduleName = module;
        } else if (step->moduleName() != module) {
            Ferrow::Trace::error("There are migrations for two different modules (%s and %s) in the same DB "
                                 "migration list",
                                 utf8(module).constData(), utf8(step->moduleName()).constData());
            return false;
        }
        if (byVersion.count(step->targetVersion())) {
            Ferrow::Trace::error("There exists two migrations from version %d to %d for module %s. Don't know which "
                                 "one to execute. Will abort.",
                                 step->targetVersion() - 1, step->targetVersion(),
                                 utf8(step->moduleName()).constData());
            return false;
        }
        byVersion.emplace(step->targetVersion(), step);
    }

    const int current = DBMigrationCore().getModuleVersion(connection, module);
    const int last = byVersion.rbegin()->first;
    if (result) {
        result->currentVersion = current;
        result->targetVersion = last;
    }
    if (last < current) {
        Ferrow::Trace::error("The database schema for module %s is too new and is not supported. Current DB "
                             "version: %d, our version: %d",
                             utf8(module).constData(), current, last);
        Ferrow::Trace::error("Looks like the application was downgraded after the database was upgraded by a "
                             "newer application version");
        return false;
    }
    for (int v = current + 1; v <= last; ++v) {
        const auto it = byVersion.find(v);
        if (it == byVersion.end()) {
            Ferrow::Trace::error("Could not find a migration for module %s version %d", utf8(module).constData(), v);
            return false;
        }
        if (result)
            result->pendingSteps.append(it->second);
    }
    return true;
}

bool DBMigrationList::migrate(SqlConnection& connection)
{
    ValidationResult result;
    if (!validate(connection, &result))
        return false;
    if (result.pendingSteps.isEmpty())
        return true;
    Ferrow::Trace::info("Database for module %s needs to be migrated from %d to %d",
                        utf8(result.moduleName).constData(), result.currentVersion, result.targetVersion);
    QSqlDatabase& db = connection.database();
    for (const auto& step : result.pendingSteps) {
        const QByteArray module = utf8(step->moduleName());
        const int version = step->targetVersion();
        Ferrow::Trace::info("Migrating module %s to version %d", module.constData(), version);
        if (!db.transaction()) {
            Ferrow::Trace::error("DBMigrationList::migrate # Could not begin a transaction for module %s version %d: %s",
                                 module.constData(), version, sqlLogLine(db.lastError().text()).constData());
            return false;
        }
        const bool ok = step->migrate(connection)
                        && DBMigrationCore().setModuleVersion(connection, step->moduleName(), version);
        if (ok) {
            if (db.commit())
                continue;
            Ferrow::Trace::error("DBMigrationList::migrate # Commit failed for module %s version %d: %s",
                                 module.constData(), version, sqlLogLine(db.lastError().text()).constData());
            db.rollback();
            return false;
        }
        if (db.rollback())
            Ferrow::Trace::info("Rolled back migration of module %s to version %d, database left at version %d",
                                module.constData(), version, version - 1);
        else
            Ferrow::Trace::error("DBMigrationList::migrate # Rollback failed for module %s version %d: %s",
                                 module.constData(), version, sqlLogLine(db.lastError().text()).constData());
        return false;
    }
    return true;
}

QMap<QByteArray, uint32_t> migrationsToModuleVersions(const QList<std::shared_ptr<DBMigrationList>>& lists)
{
    QMap<QByteArray, uint32_t> versions;
    for (const auto& list : lists) {
        for (const auto& step : list->migrations) {
            uint32_t& entry = versions[step->moduleName().toUtf8()];
            entry = std::max(entry, static_cast<uint32_t>(step->targetVersion()));
        }
    }
    return versions;
}

} // namespace Korrin

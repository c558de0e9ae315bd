#include "sql/SqlSchemaCleaner.h"

#include "ferrow/Trace.h"
#include "sql/SqlHelpers.h"

#include <QSqlQuery>

namespace Korrin {

SqlSchemaCleaner::SqlSchemaCleaner(Mode mode)
    : m_mode(mode)
{
}

SqlSchemaCleaner::~SqlSchemaCleaner()
{
    stop();
}

bool SqlSchemaCleaner::prepare(const MigrationLists& lists)
{
    Q_UNUSED(lists);
    const QString schema = sqlIdentifier(schemaName());
    Ferrow::Trace::info("%s schema %s", m_mode == Mode::Drop ? "Dropping" : "Recreating",
                        schemaName().toUtf8().constData());
    run(QStringLiteral("SET client_min_messages TO WARNING;"));
    // A schema that is not there yet is already clean; any other failure fails the job.
    QSqlQuery drop(database());
    drop.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE;").arg(schema));
    if (!printSqlErrors(drop, "SqlSchemaCleaner", __LINE__, "prepare"))
        return false;
    if (m_mode == Mode::Recreate) {
        QSqlQuery create(database());
        create.exec(QStringLiteral("CREATE schema %1").arg(schema));
        if (!printSqlErrors(create, "SqlSchemaCleaner", __LINE__, "prepare"))
            return false;
    }
    stopAsync();
    return true;
}

} // namespace Korrin

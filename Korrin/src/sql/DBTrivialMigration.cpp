#include "sql/DBTrivialMigration.h"

#include "ferrow/Trace.h"

#include <QFile>

namespace Korrin {

DBTrivialMigration::DBTrivialMigration(const QString& moduleName, const QString& fileName, int targetVersion)
    : DBMigration(moduleName, targetVersion), m_fileName(fileName)
{
}

DBTrivialMigration::~DBTrivialMigration() = default;

bool DBTrivialMigration::migrate(SqlConnection& connection)
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("DBTrivialMigration::migrate # Failed to open SQL commands file %s: %s",
                             m_fileName.toUtf8().constData(), file.errorString().toUtf8().constData());
        return false;
    }
    return applyCommands(connection, parseSqlCommands(file));
}

} // namespace Korrin

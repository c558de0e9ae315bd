/*
 * Decides from the asset directory's contents alone whether the migration step may pass, changing
 * neither the files nor the database.
 */
#include "storage/sql/EmptyAssetStoreMigration.h"

#include "ferrow/Trace.h"

#include <QDir>

namespace Korrin {

EmptyAssetStoreMigration::EmptyAssetStoreMigration(const QString& assetDirectory, const QString& moduleName,
                                                   int targetVersion)
    : DBMigration(moduleName, targetVersion), m_assetDirectory(assetDirectory)
{
}

EmptyAssetStoreMigration::~EmptyAssetStoreMigration() = default;

bool EmptyAssetStoreMigration::migrate(SqlConnection& connection)
{
    Q_UNUSED(connection);
    const QDir dir(m_assetDirectory);
    // The empty path needs its own test because QDir reads it as the current working directory,
    // whose files would then decide the result. Hidden entries and subdirectories count as
    // content, so a lone dot file makes the step fail.
    if (m_assetDirectory.isEmpty() || !dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        return true;
    Ferrow::Trace::error("EmptyAssetStoreMigration::migrate # The asset directory %s holds files that this server "
                         "version cannot convert",
                         m_assetDirectory.toUtf8().constData());
    return false;
}

} // namespace Korrin

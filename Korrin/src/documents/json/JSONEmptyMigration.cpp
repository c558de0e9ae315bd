/*
 * Leaves both objects alone; returning true lets JSONMigrationList record the new version.
 */
#include "documents/json/JSONEmptyMigration.h"

namespace Korrin {

bool JSONEmptyMigration::migrate(QJsonObject&, QJsonObject&)
{
    return true;
}

} // namespace Korrin

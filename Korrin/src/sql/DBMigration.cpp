#include "sql/DBMigration.h"

namespace Korrin {

DBMigration::DBMigration(const QString& moduleName, int targetVersion)
    : m_moduleName(moduleName), m_targetVersion(targetVersion)
{
}

DBMigration::~DBMigration() = default;

} // namespace Korrin

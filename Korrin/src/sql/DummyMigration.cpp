#include "sql/DummyMigration.h"

namespace Korrin {

DummyMigration::DummyMigration(const QString& moduleName, int targetVersion) : DBMigration(moduleName, targetVersion) {}

DummyMigration::~DummyMigration() = default;

bool DummyMigration::migrate(SqlConnection&)
{
    return true;
}

} // namespace Korrin

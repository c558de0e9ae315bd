#pragma once

#include "sql/DBMigration.h"

namespace Korrin {

// A step that changes nothing: running it only records its version, for a version of a module that
// has no SQL file or code of its own.
class DummyMigration : public DBMigration {
public:
    DummyMigration(const QString& moduleName, int targetVersion);
    ~DummyMigration() override;

    bool migrate(SqlConnection& connection) override;
};

} // namespace Korrin

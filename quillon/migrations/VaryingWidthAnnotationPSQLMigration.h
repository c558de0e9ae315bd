#pragma once

#include "sql/DBMigration.h"

namespace Quillon {

// Version 13 of the canvas tables on PostgreSQL: the "points" of "brevia_annotations" change from 2D
// points to Bézier nodes that carry the stroke's half-width. Strokes that cannot be converted are
// deleted with their rows. Runs inside the migration engine's transaction, so that the new column
// and the module's version are committed together or not at all. Runs on the connection's thread.
class VaryingWidthAnnotationPSQLMigration : public Korrin::DBMigration
{
public:
    VaryingWidthAnnotationPSQLMigration(const QString& moduleName, int targetVersion);
    ~VaryingWidthAnnotationPSQLMigration() override;

    bool migrate(Korrin::SqlConnection& connection) override;
};

} // namespace Quillon

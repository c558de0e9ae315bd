/*
 * Builds the ordered steps that bring one database module to its current schema: five SQL scripts
 * and one step that runs no script.
 */
#include "storage/sql/ServerIndexMigrations.h"

#include "sql/DBMigrationList.h"
#include "sql/DBTrivialMigration.h"
#include "sql/DummyMigration.h"

namespace Korrin {

std::shared_ptr<DBMigrationList> serverIndexMigrationsPsql()
{
    const QString module = QStringLiteral("server_indexes");
    // Captures module by reference, so it must not outlive this call.
    const auto file = [&module](int version, const char* name) {
        return std::make_shared<DBTrivialMigration>(
            module, QStringLiteral("quadrelle:server/db/server_index/") + QString::fromLatin1(name), version);
    };
    auto list = std::make_shared<DBMigrationList>();
    // The dummy step holds version 2, so the numbers run from 1 to 6 without a gap.
    list->migrations = {file(1, "001_server_index.sql"), std::make_shared<DummyMigration>(module, 2),
                        file(3, "003_folder_owner.sql"), file(4, "004_canvas_preview.sql"),
                        file(5, "005_canvas_link_permission.sql"),
                        file(6, "006_editors_can_share.sql")};
    return list;
}

} // namespace Korrin

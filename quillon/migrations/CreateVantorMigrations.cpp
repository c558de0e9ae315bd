#include "quillon/migrations/CreateVantorMigrations.h"

#include "quillon/documents/VantorActionMap.h"

#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"

namespace Quillon {

namespace {

constexpr int32_t kVantorActionVersion = 4;

// The one registrar; the library's loading builds it.
const CreateVantorMigrations s_createVantorMigrations;

} // namespace

CreateVantorMigrations::CreateVantorMigrations()
{
    const QByteArray type = VantorActionMap::documentType();
    auto list = std::make_shared<Korrin::JSONMigrationList>(type);
    for (int32_t version = 1; version <= kVantorActionVersion; ++version)
        list->migrations.append(std::make_shared<Korrin::JSONEmptyMigration>(version));
    Korrin::JSONMigrations::instance().addMigrationList(type, std::move(list));
}

} // namespace Quillon

#include "quillon/migrations/CreateVantorMigrations.h"

#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"

namespace Quillon {

namespace {

constexpr char kVantorActionType[] = "vantor-action";
constexpr int32_t kVantorActionVersion = 4;

// The one registrar; the library's loading builds it.
const CreateVantorMigrations s_createVantorMigrations;

} // namespace

CreateVantorMigrations::CreateVantorMigrations()
{
    auto list = std::make_shared<Korrin::JSONMigrationList>(kVantorActionType);
    for (int32_t version = 1; version <= kVantorActionVersion; ++version)
        list->migrations.append(std::make_shared<Korrin::JSONEmptyMigration>(version));
    Korrin::JSONMigrations::instance().addMigrationList(kVantorActionType, std::move(list));
}

} // namespace Quillon

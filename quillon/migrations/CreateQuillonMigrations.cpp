#include "quillon/migrations/CreateQuillonMigrations.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/migrations/AnchorOriginJSONMigration.h"
#include "quillon/migrations/AnnotationJSONMigration.h"
#include "quillon/migrations/BrokenNoteSizeJSONMigration.h"
#include "quillon/migrations/NotePaddingJSONMigration.h"
#include "quillon/migrations/TableBorderJSONMigration.h"
#include "quillon/migrations/TableCellSizeMigration.h"
#include "quillon/migrations/VaryingWidthAnnotationJSONMigration.h"
#include "quillon/migrations/VectorContainerJSONMigration.h"

#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONMigrationList.h"
#include "documents/json/JSONMigrations.h"

namespace Quillon {

namespace {

constexpr int32_t kCanvasVersion = 33;

// The one registrar; the library's loading builds it.
const CreateQuillonMigrations s_createQuillonMigrations;

// The code step of a version, or null where the version changes nothing in JSON documents.
std::shared_ptr<Korrin::JSONMigration> codeStep(int32_t version)
{
    switch (version) {
    case 6:
        return std::make_shared<AnnotationJSONMigration>();
    case 7:
        return std::make_shared<TableCellSizeMigration>();
    case 8:
        return std::make_shared<VectorContainerJSONMigration>();
    case 9:
        return std::make_shared<VaryingWidthAnnotationJSONMigration>();
    case 16:
        return std::make_shared<NotePaddingJSONMigration>(version);
    case 18:
        return std::make_shared<AnchorOriginJSONMigration>(version);
    case 20:
        return std::make_shared<TableBorderJSONMigration>(version);
    case 21:
        return std::make_shared<BrokenNoteSizeJSONMigration>(version);
    default:
        return nullptr;
    }
}

} // namespace

CreateQuillonMigrations::CreateQuillonMigrations()
{
    const QByteArray type = SharedCanvas::documentType();
    auto list = std::make_shared<Korrin::JSONMigrationList>(type);
    for (int32_t version = 1; version <= kCanvasVersion; ++version) {
        std::shared_ptr<Korrin::JSONMigration> step = codeStep(version);
        list->migrations.append(step ? std::move(step) : std::make_shared<Korrin::JSONEmptyMigration>(version));
    }
    Korrin::JSONMigrations::instance().addMigrationList(type, std::move(list));
}

} // namespace Quillon

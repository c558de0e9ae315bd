/*
 * Assembles the database migrations of servers and clients as sets of lists. The settings decide
 * between the PostgreSQL and the SQLite set of a server, and each set joins lists from the storage
 * code with lists made here. Those made here come from tables of version and file name, which one
 * helper turns into migration objects in table order. A version whose work is done in code instead
 * of an SQL file is appended by hand between two tables.
 */
#include "quillon/migrations/BreviaMigrations.h"

#include "quillon/migrations/VaryingWidthAnnotationPSQLMigration.h"

#include "config/Settings.h"
#include "sql/DBMigrationList.h"
#include "sql/DBTrivialMigration.h"
#include "sql/DummyMigration.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

#include <initializer_list>
#include <utility>

namespace Quillon {

namespace {

// A version's SQL file under "quadrelle:server/db/<folder>/", or a step that only records the
// version where the file is null.
using Steps = std::initializer_list<std::pair<int, const char*>>;

// Appends to the list without sorting or checking for duplicates, so the order of the calls and of
// their tables is the order of the list. The steps refer to a braced list that lives only until
// the call ends, and must not be kept.
void addSteps(Korrin::DBMigrationList& list, const QString& module, const QString& folder, Steps steps)
{
    for (const auto& [version, file] : steps) {
        // Folder "vantor_action" and file "001_vantor_action.sql" give
        // "quadrelle:server/db/vantor_action/001_vantor_action.sql". Both parts go into one arg
        // call, so a percent sign in the folder would not be taken for a placeholder.
        if (file)
            list.migrations.append(std::make_shared<Korrin::DBTrivialMigration>(
                module, QStringLiteral("quadrelle:server/db/%1/%2").arg(folder, QString::fromLatin1(file)), version));
        else
            list.migrations.append(std::make_shared<Korrin::DummyMigration>(module, version));
    }
}

// Module "client_states": its tables come with the canvas tables, so both versions only record.
std::shared_ptr<Korrin::DBMigrationList> clientStateMigrations()
{
    auto list = std::make_shared<Korrin::DBMigrationList>();
    // No folder is needed, because neither step has a file from which to build a path.
    addSteps(*list, QStringLiteral("client_states"), QString(), {{1, nullptr}, {2, nullptr}});
    return list;
}

} // namespace

MigrationSet breviaServerMigrations(const Korrin::Settings& settings)
{
    // Only the SQLite branch needs the JSON storage root; the PostgreSQL set takes just the asset
    // directory.
    if (settings.isSqlEnabled())
        return breviaServerMigrationsPsql(settings.assetDir());
    return breviaServerMigrationsSqlite(settings.jsonStorageRootDir(), settings.assetDir());
}

MigrationSet breviaServerMigrationsPsql(const QString& assetDirectory)
{
    return {Korrin::coreServerMigrationsPsql(assetDirectory), vantorActionServerMigrationsPsql(),
            Korrin::serverIndexMigrationsPsql(), breviaQuillonMigrationsPsql(), clientStateMigrations()};
}

MigrationSet breviaServerMigrationsSqlite(const QString& jsonDocumentRoot, const QString& assetDirectory)
{
    // Has no server index, action or canvas data lists, which only the PostgreSQL set carries.
    return {Korrin::coreServerMigrationsSqlite(), Korrin::assetMigrationsSqlite(jsonDocumentRoot, assetDirectory),
            clientStateMigrations()};
}

MigrationSet breviaClientMigrationsSqlite(const QString& assetDirectory)
{
    // A client gets the asset list alone, without core server or client state migrations.
    return {Korrin::assetMigrationsSqlite(QString(), assetDirectory)};
}

std::shared_ptr<Korrin::DBMigrationList> vantorActionServerMigrationsPsql()
{
    auto list = std::make_shared<Korrin::DBMigrationList>();
    // The module name is plural and the folder name singular, so the two arguments are not
    // interchangeable.
    addSteps(*list, QStringLiteral("vantor_actions"), QStringLiteral("vantor_action"),
             {{1, "001_vantor_action.sql"},
              {2, "002_not_null.sql"},
              {3, "003_revert_not_null.sql"},
              {4, "004_constraints.sql"}});
    return list;
}

std::shared_ptr<Korrin::DBMigrationList> breviaQuillonMigrationsPsql()
{
    // One string serves as both the module name and the folder name in the calls below; changing
    // it would move the file paths as well.
    const QString module = QStringLiteral("brevia_data_model");
    auto list = std::make_shared<Korrin::DBMigrationList>();
    addSteps(*list, module, module,
             {{1, "001_brevia_data_model.sql"},
              {2, "002_anchor_data.sql"},
              {3, "003_brevia_tables.sql"},
              {4, "004_video_output_areas.sql"},
              {5, "005_asset_original_filename.sql"},
              {6, "006_streamlined_annotations.sql"},
              {7, "007_non_uniform_tables.sql"},
              {8, "008_personal_folders.sql"},
              {9, "009_presentations.sql"},
              {10, "010_brevia_bookmarks.sql"},
              {11, "011_background.sql"},
              {12, "012_browser_title.sql"}});
    // Version 13 is a class of its own rather than an SQL file. It stands between the two tables
    // so that the versions stay in ascending order, 12, 13, 14.
    list->migrations.append(std::make_shared<VaryingWidthAnnotationPSQLMigration>(module, 13));
    // Version 22 has no file and is only recorded, which keeps the numbering without a gap. A
    // further step belongs at the end, under the next number.
    addSteps(*list, module, module,
             {{14, "014_background.sql"},
              {15, "015_rdp_connection.sql"},
              {16, "016_note_padding.sql"},
              {17, "017_canvas_item_titles.sql"},
              {18, "018_anchor_origin.sql"},
              {19, "019_remote_touch_enabled.sql"},
              {20, "020_table_border.sql"},
              {21, "021_broken_note_size.sql"},
              {22, nullptr},
              {23, "023_canvas_link.sql"},
              {24, "024_connectors.sql"},
              {25, "025_color_presets.sql"},
              {26, "026_note_text_color.sql"},
              {27, "027_video_duration_muted.sql"},
              {28, "028_reset_color_presets_request.sql"},
              {29, "029_model3d_pose.sql"},
              {30, "030_model3d_camera.sql"},
              {31, "031_model3d_roll.sql"},
              {32, "032_model3d_companions.sql"},
              {33, "033_background_video.sql"}});
    return list;
}

} // namespace Quillon

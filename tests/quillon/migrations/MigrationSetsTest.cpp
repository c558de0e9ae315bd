// The database migration sets per storage mode: which modules, in which order, with a step for every
// version, and SQL files that exist under the names the lists give.
#include "quillon/migrations/BreviaMigrations.h"
#include "quillon/migrations/VaryingWidthAnnotationPSQLMigration.h"

#include "config/Settings.h"
#include "sql/DBMigrationList.h"
#include "sql/DBTrivialMigration.h"
#include "sql/DummyMigration.h"
#include "storage/sql/CoreMigrations.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

namespace {

// The defaulted comparison and PrintTo let one EXPECT_EQ check a whole set and print readable
// names and versions when it fails.
struct Module
{
    QString name;
    int newest;
    bool operator==(const Module&) const = default;
};

void PrintTo(const Module& module, std::ostream* out)
{
    *out << module.name.toStdString() << " " << module.newest;
}

// Keeps the order of the set, so comparing the result also checks the order of the modules. The
// name comes from the first step, so a list must not be empty.
std::vector<Module> modules(const Quillon::MigrationSet& set)
{
    std::vector<Module> result;
    for (const auto& list : set)
        result.push_back({list->migrations.first()->moduleName(), list->lastMigrationVersion()});
    return result;
}

// Every list holds the versions 1 to its newest once each, in order, each a file that exists or a code step.
void expectCompleteLists(const Quillon::MigrationSet& set)
{
    for (const auto& list : set) {
        SCOPED_TRACE(list->migrations.first()->moduleName().toStdString());
        for (int i = 0; i < list->migrations.size(); ++i) {
            const Korrin::DBMigration& step = *list->migrations.at(i);
            // Index i has to hold version i + 1, so a gap, a duplicate or a swapped pair fails
            // here.
            EXPECT_EQ(step.targetVersion(), i + 1);
            EXPECT_EQ(step.moduleName(), list->migrations.first()->moduleName());
            // The cast gives null for a step written in code, which has no file to look for.
            if (const auto* file = dynamic_cast<const Korrin::DBTrivialMigration*>(&step)) {
                EXPECT_TRUE(QFile::exists(file->fileName())) << file->fileName().toStdString();
            }
        }
    }
}

// The flag selects the storage mode under test; the two directories are the same in both modes.
Korrin::Settings settings(bool sql)
{
    Korrin::Settings s;
    s.setSqlEnabled(sql);
    s.setAssetDir(QStringLiteral("/srv/assets"));
    s.setJsonStorageRootDir(QStringLiteral("/srv/json"));
    return s;
}

TEST(MigrationSets, PostgreSQLStorageMigratesTheFiveModulesInOrder)
{
    const Quillon::MigrationSet set = Quillon::breviaServerMigrations(settings(true));
    // Read from the core list itself, so a new core version does not break this test, while the
    // other modules are held to fixed numbers.
    const int core = Korrin::coreServerMigrationsPsql(QString())->lastMigrationVersion();
    EXPECT_EQ(modules(set), (std::vector<Module>{{QStringLiteral("core"), core},
                                                 {QStringLiteral("vantor_actions"), 4},
                                                 {QStringLiteral("server_indexes"), 6},
                                                 {QStringLiteral("brevia_data_model"), 33},
                                                 {QStringLiteral("client_states"), 2}}));
    expectCompleteLists(set);

    // Steps without a file: the stroke conversion and the versions that only record themselves.
    const auto& model = set.at(3)->migrations;
    // Versions start at 1 and indexes at 0, so index 12 is version 13.
    const Korrin::DBMigration& strokes = *model.at(12);
    // typeid of a reference to a polymorphic object gives its dynamic type, so this demands
    // exactly that class and would reject a subclass.
    EXPECT_STREQ(typeid(strokes).name(), typeid(Quillon::VaryingWidthAnnotationPSQLMigration).name());
    // Pairs of position in the set and version: {3, 22} is version 22 of brevia_data_model, found
    // at index 21 of its list.
    for (const auto& [list, version] : std::vector<std::pair<int, int>>{{2, 2}, {3, 22}, {4, 1}, {4, 2}}) {
        const Korrin::DBMigration& step = *set.at(list)->migrations.at(version - 1);
        EXPECT_STREQ(typeid(step).name(), typeid(Korrin::DummyMigration).name()) << list << " " << version;
    }
}

TEST(MigrationSets, JsonStorageVersionsOnlyTheAccountDatabaseAndTheDocumentsCarryTheirOwn)
{
    const Quillon::MigrationSet set = Quillon::breviaServerMigrations(settings(false));
    // The core list is the SQLite one here, and there is no brevia_data_model module in this mode.
    EXPECT_EQ(modules(set), (std::vector<Module>{{QStringLiteral("core"), Korrin::coreServerMigrationsSqlite()->lastMigrationVersion()},
                                                 {QStringLiteral("assets"), 1},
                                                 {QStringLiteral("client_states"), 2}}));
    expectCompleteLists(set);
    // The client's set holds the assets module alone, without core or client_states.
    EXPECT_EQ(modules(Quillon::breviaClientMigrationsSqlite(QStringLiteral("/srv/assets"))),
              (std::vector<Module>{{QStringLiteral("assets"), 1}}));
}

TEST(MigrationSets, EveryCallBuildsItsOwnLists)
{
    const Quillon::MigrationSet a = Quillon::breviaServerMigrationsPsql(QString());
    const Quillon::MigrationSet b = Quillon::breviaServerMigrationsPsql(QString());
    for (int i = 0; i < a.size(); ++i) {
        // Both sets are alive at this point, so equal pointers would mean a shared list or step.
        // PostgresMigrationsTest swaps a list inside one set and counts on other sets staying
        // whole.
        EXPECT_NE(a.at(i), b.at(i));
        EXPECT_NE(a.at(i)->migrations.first(), b.at(i)->migrations.first());
    }
}

} // namespace

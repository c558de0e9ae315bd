/*
 * Runs the migration engine on a real SQLite file and checks what it leaves behind. Scripted steps
 * write their version into a shared vector as they run; the tests compare that vector, the stored
 * module version, the tables and the trace output. Migrating checks the list first, then applies
 * the pending steps in version order, keeping or undoing a step together with its version. The
 * last two tests need no connection: they look at the real migration lists of the modules.
 */
#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/DBMigrationCore.h"
#include "sql/DBTrivialMigration.h"
#include "sql/SqliteConnection.h"

#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

using namespace Korrin;

namespace {

// The expected trace texts spell this name out, and one test creates a table of the same name, so
// a new value must be changed there too.
const QString M = QStringLiteral("m");

// The engine on a real (SQLite) connection; every call runs on its worker thread.
class DBMigrationListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = std::make_unique<SqliteConnection>(dir.filePath(QStringLiteral("m.db")));
        ASSERT_TRUE(connection->init(SqlSettings(), {}));
    }

    // The step shares the fixture's ran vector. With succeed false it runs its statements and
    // still reports failure, which is not the same as failing through broken SQL.
    std::shared_ptr<DBMigration> step(int version, QStringList sql = {}, bool succeed = true)
    {
        return std::make_shared<ScriptedMigration>(M, version, ran, std::move(sql), succeed);
    }
    bool validate(DBMigrationList& list, DBMigrationList::ValidationResult* result = nullptr)
    {
        return onWorker(*connection, [&] { return list.validate(*connection, result); });
    }
    bool migrate(DBMigrationList& list)
    {
        return onWorker(*connection, [&] { return list.migrate(*connection); });
    }
    int version(const QString& module = M)
    {
        return onWorker(*connection, [&] { return DBMigrationCore().getModuleVersion(*connection, module); });
    }
    void setVersion(int v)
    {
        ASSERT_TRUE(onWorker(*connection, [&] { return DBMigrationCore().setModuleVersion(*connection, M, v); }));
    }
    bool tableExists(const QString& table)
    {
        return onWorker(*connection, [&] { return connection->tableExists(table); });
    }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file.
    Ferrow::TemporaryDir dir;
    std::unique_ptr<SqliteConnection> connection;
    std::shared_ptr<std::vector<int>> ran = std::make_shared<std::vector<int>>();
};

TEST_F(DBMigrationListTest, ANewDatabaseStartsAtZeroAndRunsStepsInVersionOrder)
{
    auto list = listOf({step(1), step(3), step(2)});
    // 2 belongs to the step given last, not to the highest one, 3: the list has not been validated
    // or migrated yet.
    EXPECT_EQ(list->lastMigrationVersion(), 2);
    DBMigrationList::ValidationResult result;
    ASSERT_TRUE(validate(*list, &result));
    EXPECT_EQ(result.moduleName, M);
    EXPECT_EQ(result.currentVersion, 0);
    EXPECT_EQ(result.targetVersion, 3);
    ASSERT_EQ(result.pendingSteps.size(), 3);
    // Validation runs no step, yet the versions table is there once it returns.
    EXPECT_TRUE(tableExists(DBMigrationCore::versionsTableName()));

    TestSupport::TraceCapture trace;
    ASSERT_TRUE(migrate(*list));
    EXPECT_EQ(*ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(version(), 3);
    EXPECT_EQ(trace.count("Database for module m needs to be migrated from 0 to 3"), 1);
    EXPECT_EQ(trace.count("Migrating module m to version 2"), 1);

    // Version 3 is stored now, so a second run has nothing pending and succeeds without running a
    // step.
    ran->clear();
    ASSERT_TRUE(migrate(*list));
    EXPECT_TRUE(ran->empty());
}

TEST_F(DBMigrationListTest, ATableNamedLikeTheModuleCountsAsVersionOne)
{
    // A Qt database connection may be used only by the thread that opened it, hence the raw query
    // on the worker.
    onWorker(*connection, [&] { QSqlQuery(connection->database()).exec(QStringLiteral("CREATE TABLE m (a int)")); });
    EXPECT_EQ(version(), 1);
    auto list = listOf({step(1), step(2)});
    ASSERT_TRUE(migrate(*list));
    // No version was stored, but table m puts the module at 1, so step 1 is skipped and only 2
    // runs.
    EXPECT_EQ(*ran, std::vector<int>{2});
}

TEST_F(DBMigrationListTest, AListStartingAtFiveNeedsADatabaseAtFourOrHigher)
{
    // A step to version n needs the database at n - 1, so this list can start from 4 at the
    // lowest. From 3 the next step would lead to 4, which the list lacks.
    auto list = listOf({step(5), step(6)});
    setVersion(3);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(validate(*list));
    EXPECT_EQ(trace.count("Could not find a migration for module m version 4"), 1);
    setVersion(4);
    ASSERT_TRUE(migrate(*list));
    EXPECT_EQ(*ran, (std::vector<int>{5, 6}));
    EXPECT_EQ(version(), 6);
}

TEST_F(DBMigrationListTest, ADatabaseAheadOfTheCodeIsRefusedAndUntouched)
{
    setVersion(3);
    auto list = listOf({step(1), step(2)});
    TestSupport::TraceCapture trace;
    // No validate call comes before this; migrate makes the check itself.
    EXPECT_FALSE(migrate(*list));
    EXPECT_TRUE(ran->empty());
    EXPECT_EQ(version(), 3);
    EXPECT_EQ(trace.count("The database schema for module m is too new and is not supported. Current DB version: "
                          "3, our version: 2"),
              1);
    EXPECT_EQ(trace.count("Looks like the application was downgraded after the database was upgraded by a newer "
                          "application version"),
              1);
}

struct InvalidCase {
    // Becomes part of the test name, so gtest allows only letters, digits and underscores, and it
    // must be unique among the cases.
    const char* name;
    // A function and not a finished list, because the cases are created before the fixture and its
    // ran vector exist.
    std::function<std::shared_ptr<DBMigrationList>(std::shared_ptr<std::vector<int>>)> list;
    const char* error; // null: nothing is logged
};

// Test names and listings show the case by its name.
void PrintTo(const InvalidCase& c, std::ostream* os)
{
    *os << c.name;
}

class InvalidLists : public DBMigrationListTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidLists, AreRefusedBeforeAnythingRuns)
{
    auto list = GetParam().list(ran);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(validate(*list));
    EXPECT_FALSE(migrate(*list));
    EXPECT_TRUE(ran->empty());
    // The count is 2 because validate and migrate each check the list and log the error once.
    if (GetParam().error)
        EXPECT_EQ(trace.count(GetParam().error), 2) << trace.text().constData();
    else
        EXPECT_TRUE(trace.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidLists,
    ::testing::Values(
        InvalidCase{"Empty", [](auto) { return std::make_shared<DBMigrationList>(); }, nullptr},
        InvalidCase{"TwoModules",
                    [](auto r) {
                        return listOf({std::make_shared<ScriptedMigration>(QStringLiteral("a"), 1, r),
                                       std::make_shared<ScriptedMigration>(QStringLiteral("b"), 2, r)});
                    },
                    "There are migrations for two different modules (a and b) in the same DB migration list"},
        InvalidCase{"TwoStepsToOneVersion",
                    [](auto r) {
                        return listOf({std::make_shared<ScriptedMigration>(M, 1, r),
                                       std::make_shared<ScriptedMigration>(M, 2, r),
                                       std::make_shared<ScriptedMigration>(M, 2, r)});
                    },
                    "There exists two migrations from version 1 to 2 for module m. Don't know which one to "
                    "execute. Will abort."},
        InvalidCase{"AGap",
                    [](auto r) {
                        // The new database is at 0, so step 1 fits, but nothing leads from 1 to 2
                        // and the step to 3 cannot be reached.
                        return listOf({std::make_shared<ScriptedMigration>(M, 1, r),
                                       std::make_shared<ScriptedMigration>(M, 3, r)});
                    },
                    "Could not find a migration for module m version 2"}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

TEST_F(DBMigrationListTest, AFailingStepIsRolledBackWithItsVersionAndRetriedNextTime)
{
    // Step 5 creates a table, 6 has no statements, 7 fails on its second statement after the first
    // has created a table, and 8 must not be reached.
    auto list = listOf({step(5, {QStringLiteral("CREATE TABLE five (a int)")}), step(6),
                        step(7, {QStringLiteral("CREATE TABLE seven (a int)"), QStringLiteral("SELEKT broken")}),
                        step(8)});
    setVersion(4);
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(migrate(*list));
    EXPECT_EQ(*ran, (std::vector<int>{5, 6, 7}));
    // Steps are kept one by one: 5 and 6 stay although 7 failed in the same run.
    EXPECT_EQ(version(), 6);
    EXPECT_TRUE(tableExists(QStringLiteral("five")));
    // The first statement of step 7 worked, so the table is missing only because the step was
    // rolled back.
    EXPECT_FALSE(tableExists(QStringLiteral("seven")));
    EXPECT_EQ(trace.count("DBMigrationCore::applyCommands # Failed"), 1);
    EXPECT_EQ(trace.count("Rolled back migration of module m to version 7, database left at version 6"), 1);

    ran->clear();
    // The stored 6 makes 7 the first pending step, so 5 and 6 do not run again.
    EXPECT_FALSE(migrate(*list));
    EXPECT_EQ(*ran, std::vector<int>{7});
}

TEST_F(DBMigrationListTest, AStepReportingFailureAfterItsStatementsLeavesNothingBehind)
{
    // The SQL is valid here; the false result alone has to undo the table and keep the version at
    // 0.
    auto list = listOf({step(1, {QStringLiteral("CREATE TABLE one (a int)")}, false)});
    EXPECT_FALSE(migrate(*list));
    EXPECT_EQ(version(), 0);
    EXPECT_FALSE(tableExists(QStringLiteral("one")));
}

TEST_F(DBMigrationListTest, AMissingSqlFileFailsItsStep)
{
    auto list = std::make_shared<DBMigrationList>();
    list->migrations.append(
        std::make_shared<DBTrivialMigration>(M, QStringLiteral("quadrelle:server/db/none/001_none.sql"), 1));
    TestSupport::TraceCapture trace;
    // A file that cannot be opened counts as a failed step, not as an empty one, so version 1 is
    // not recorded.
    EXPECT_FALSE(migrate(*list));
    EXPECT_EQ(version(), 0);
    EXPECT_EQ(trace.count("DBTrivialMigration::migrate # Failed to open SQL commands file "
                          "quadrelle:server/db/none/001_none.sql: "),
              1);
}

TEST(MigrationsToModuleVersions, TakesTheHighestVersionPerModule)
{
    auto ran = std::make_shared<std::vector<int>>();
    // Module core is in more than one list, and this one puts 3 before 1: neither the last list
    // nor the last step may win, only the highest version, 24.
    auto other = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("core"), 3, ran),
                         std::make_shared<ScriptedMigration>(QStringLiteral("core"), 1, ran)});
    const QMap<QByteArray, uint32_t> versions = migrationsToModuleVersions(
        {coreServerMigrationsPsql(QString()), other, nodeTestServerMigrationsPsql(), coreServerMigrationsSqlite(),
         assetMigrationsSqlite(QString(), QString())});
    const QMap<QByteArray, uint32_t> expected{{"assets", 1}, {"core", 24}, {"node_test", 2}};
    EXPECT_EQ(versions, expected);
}

TEST(CoreMigrationLists, NameEveryFileOfTheirModuleInVersionOrder)
{
    auto core = coreServerMigrationsPsql(QString());
    ASSERT_EQ(core->migrations.size(), 24);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(core->migrations[i]->targetVersion(), i + 1);
        EXPECT_EQ(core->migrations[i]->moduleName(), QStringLiteral("core"));
        auto file = std::dynamic_pointer_cast<DBTrivialMigration>(core->migrations[i]);
        // The cast gives null for a step that is not file-based. The comparison fails both if 13
        // becomes a file and if another step stops being one.
        EXPECT_EQ(file == nullptr, i + 1 == 13); // version 13 converts the asset store
        if (file) {
            EXPECT_TRUE(file->fileName().startsWith(
                QStringLiteral("quadrelle:server/db/core/%1_").arg(i + 1, 3, 10, QLatin1Char('0'))));
            EXPECT_TRUE(QFile::exists(file->fileName())) << file->fileName().toStdString();
        }
    }
    for (const auto& list : {coreServerMigrationsSqlite(), nodeTestServerMigrationsPsql()})
        for (const auto& step : list->migrations)
            EXPECT_TRUE(QFile::exists(std::dynamic_pointer_cast<DBTrivialMigration>(step)->fileName()));
}

} // namespace

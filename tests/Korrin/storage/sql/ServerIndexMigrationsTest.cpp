/*
 * Runs the server index's migrations on a real PostgreSQL database and compares the resulting
 * schema with the tables and columns derived from the index's document type. lists() chooses how
 * many index migrations a start gets, which lets a test build a database of an older version and
 * then start it again with the full list. strictStart() performs such a start and accepts it when
 * no table or column is missing. Each start uses a named schema, so several databases' worth of
 * tables can live side by side, and helpers read the schema and its recorded version back through
 * a separate connection.
 */
#include "support/PgTestDatabase.h"
#include "support/ServerIndexTypes.h"
#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "documents/ServerDocumentTypes.h"
#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeTables.h"
#include "storage/sql/ServerIndexMigrations.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

// The server index's node tables migrated on a real PostgreSQL database and checked against what
// the store derives from the index's document type.
class ServerIndexMigrationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
        // The type is copied into the temporary folder before it is loaded from there. The
        // document types must be ready before a test derives its node tables from them.
        ASSERT_TRUE(TestSupport::copyServerIndexType(typeDir.path()));
        ASSERT_TRUE(types.loadDocumentTypes(typeDir.path()));
        ASSERT_TRUE(types.documentType("server-index"));
    }

    // The default is the newest version these tests expect, so lists() gives a complete start.
    PsqlConnection::MigrationLists lists(int indexVersion = 6) const
    {
        // The core migrations go in whole and just the index's list is cut: lists(3) leaves a
        // database whose index is at version 3.
        return {coreServerMigrationsPsql(assets.path()), truncated(*serverIndexMigrationsPsql(), indexVersion)};
    }

    // A start that requires every table and column of the index's stored node types, refusing any that is missing.
    bool strictStart(const PsqlConnection::MigrationLists& migrations, const QString& schema)
    {
        PsqlConnection connection;
        // Applied before init(), which does the strict verification and must already know the
        // required tables and columns.
        PsqlNodeTables::fromTypes(types).applyTo(connection);
        SqlSettings settings = db->settings(schema);
        settings.setStrictSchemaVerification(true);
        // The missing columns are asked for only after init() has succeeded, since && stops at the
        // first false.
        return connection.init(settings, migrations)
            && onWorker(connection, [&] { return connection.findMissingColumns().value(); }).isEmpty();
    }

    QStringList schemaColumns(const QString& schema)
    {
        // Sorted by the joined text, so two schemas compare equal even if their columns were added
        // in a different order. An entry reads like "canvas_documents.preview text".
        return db->column(QStringLiteral("SELECT table_name || '.' || column_name || ' ' || data_type FROM "
                                         "information_schema.columns WHERE table_schema = '%1' ORDER BY 1")
                              .arg(schema));
    }

    int indexVersion(const QString& schema)
    {
        // Versions are recorded per module, and the index's module goes by the name of its table
        // server_indexes.
        return db->scalar(QStringLiteral("SELECT version FROM \"%1\".quadrelle_module_versions WHERE table_name = "
                                         "'server_indexes'")
                              .arg(schema))
            .toInt();
    }

    // Created in SetUp(), after the check that PostgreSQL is available.
    std::unique_ptr<PgTestDatabase> db;
    Ferrow::TemporaryDir assets;
    Ferrow::TemporaryDir typeDir;
    ServerDocumentTypes types;
};

TEST_F(ServerIndexMigrationsTest, AnEmptyDatabaseGetsEveryStoredTableOfTheIndex)
{
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(strictStart(lists(), QStringLiteral("qv_brevia"))) << trace.text().constData();
    EXPECT_EQ(indexVersion(QStringLiteral("qv_brevia")), 6);
    // Tables inherit their parent type's table, so the store's queries over "nodes" see every row.
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO qv_brevia.server_indexes (id, name, type, document_id, folder_name, "
                                        "owner) VALUES ('r', 'root', 'server_index', 'd', 'top', 7)")));
    // The row was inserted into server_indexes alone, yet the queries on both ancestor tables
    // return it.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.nodes WHERE id = 'r'")).toInt(), 1);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT owner FROM qv_brevia.server_index_nodes")).toInt(), 7);
    // The transient mirror of users and groups has no table, the values kept only in memory no column.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'qv_brevia' AND tablename IN "
                                        "('user_containers', 'group_containers')"))
                  .toInt(),
              0);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                                        "'qv_brevia' AND table_name = 'canvas_documents' AND column_name LIKE "
                                        "'initial_%'"))
                  .toInt(),
              0);

    // The next start finds the module at its version and runs nothing again.
    trace.clear();
    // The trace was cleared first, so any "Migrating module" line counted below comes from this
    // second start.
    ASSERT_TRUE(strictStart(lists(), QStringLiteral("qv_brevia")));
    EXPECT_EQ(trace.count("Migrating module"), 0) << trace.text().constData();
}

TEST_F(ServerIndexMigrationsTest, EveryOlderVersionMigratesToTheSameSchema)
{
    ASSERT_TRUE(strictStart(lists(), QStringLiteral("fresh")));
    const QStringList reference = schemaColumns(QStringLiteral("fresh"));
    // Guards the comparisons below: two empty column lists would also be equal.
    ASSERT_TRUE(reference.contains(QStringLiteral("canvas_documents.preview text")));
    for (int from = 1; from < 6; ++from) {
        SCOPED_TRACE(from);
        // Each starting version gets its own schema, from_1 to from_5, so no run meets the tables
        // of another.
        const QString schema = QStringLiteral("from_%1").arg(from);
        {
            // The inner scope closes the old connection before the same schema is started again.
            PsqlConnection old;
            ASSERT_TRUE(old.init(db->settings(schema), lists(from)));
        }
        EXPECT_EQ(indexVersion(schema), from);
        // Before version 3 the index has no owners: a strict start of the current types is refused.
        if (from < 3) {
            TestSupport::TraceCapture trace;
            PsqlConnection strict;
            PsqlNodeTables::fromTypes(types).applyTo(strict);
            SqlSettings settings = db->settings(schema);
            settings.setStrictSchemaVerification(true);
            // The start gets the same cut list that built the schema, so no migration can add the
            // missing columns. The full list below then brings the same schema up to date.
            EXPECT_FALSE(strict.init(settings, lists(from)));
        }
        // Migrates the remaining steps, for example 5 and 6 when the schema was built at version
        // 4, and verifies the result strictly.
        ASSERT_TRUE(strictStart(lists(), schema));
        EXPECT_EQ(indexVersion(schema), 6);
        EXPECT_EQ(schemaColumns(schema), reference);
    }
}

TEST_F(ServerIndexMigrationsTest, RowsOfTheFifthVersionKeepTheirValuesAndGainAnEmptySharingFlag)
{
    {
        // Builds the schema at version 5 and disconnects, so the row below is written before the
        // sixth migration exists in this database.
        PsqlConnection old;
        ASSERT_TRUE(old.init(db->settings(QStringLiteral("qv_brevia")), lists(5)));
    }
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO qv_brevia.canvas_documents (id, name, type, document_id, owner, "
                                        "canvas_name, link_permission) VALUES ('c', 'c', 'canvas_document', 'd', 7, "
                                        "'Plan', 'view')")));
    ASSERT_TRUE(strictStart(lists(), QStringLiteral("qv_brevia")));
    EXPECT_EQ(indexVersion(QStringLiteral("qv_brevia")), 6);
    // The flag is NULL for a row older than its column. concat_ws would drop a NULL silently, so
    // coalesce turns it into "absent".
    EXPECT_EQ(db->column(QStringLiteral("SELECT concat_ws(' ', owner, canvas_name, link_permission, "
                                        "coalesce(editors_can_share::text, 'absent')) FROM qv_brevia.canvas_documents")),
              QStringList{QStringLiteral("7 Plan view absent")});
    // A folder's and a canvas's flag both have a column.
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE qv_brevia.server_index_nodes SET editors_can_share = false")));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT editors_can_share FROM qv_brevia.canvas_documents")).toBool(), false);
}

TEST_F(ServerIndexMigrationsTest, TheTestModulesTablesLiveBesideTheIndex)
{
    ServerDocumentTypes testTypes;
    ASSERT_TRUE(testTypes.loadDocumentTypes(QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/db/node_test")));
    PsqlConnection::MigrationLists all = lists();
    // The test module's migrations come after the core and index lists and run in the same schema.
    all.append(nodeTestServerMigrationsPsql());
    PsqlConnection connection;
    PsqlNodeTables tables = PsqlNodeTables::fromTypes(types);
    const PsqlNodeTables test = PsqlNodeTables::fromTypes(testTypes);
    tables.tables += test.tables;
    // Operator [] creates an entry for a table the index does not have, and += appends when both
    // sides describe the same table, so no required column of either is lost.
    for (auto it = test.columns.cbegin(); it != test.columns.cend(); ++it)
        tables.columns[it.key()] += it.value();
    // A single merged description is applied, so one strict start verifies the tables of both
    // modules together.
    tables.applyTo(connection);
    SqlSettings settings = db->settings();
    settings.setStrictSchemaVerification(true);
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(connection.init(settings, all)) << trace.text().constData();
    EXPECT_TRUE(onWorker(connection, [&] { return connection.findMissingColumns().value(); }).isEmpty());
}

} // namespace

// The data model's database migrations on a real PostgreSQL database: an empty database and databases
// left at older versions of the canvas tables reach the schema that every stored node type of the
// checkout's document types needs, and the rows they hold are converted on the way.
#include "SqlTestSupport.h"

#include "support/PgTestDatabase.h"
#include "support/TraceCapture.h"

#include "quillon/migrations/BreviaMigrations.h"

#include "documents/ServerDocumentTypes.h"
#include "ferrow/TemporaryDir.h"
#include "sql/DBMigrationList.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeTables.h"

#include <gtest/gtest.h>

namespace {

// Position of brevia_data_model in the server's PostgreSQL set, after core, vantor_actions and
// server_indexes. It must change with that order, or setUpTo would cut another module short.
constexpr int kCanvasModule = 3;

// Each case works in schemas of its own inside the test's database. migrate brings a schema to a
// chosen state, strictStart then upgrades it as a server would, and the remaining helpers read
// back or change what is there.
class PostgresMigrationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
        // strictStart derives the tables it demands from these types. A type that failed to load
        // would quietly drop its tables from that check, so the main ones are looked up by name
        // below.
        ASSERT_TRUE(types.loadDocumentTypes(QStringLiteral("quadrelle:server")));
        for (const char* type : {"qv-brevia", "client-state", "personal-folder", "vantor-action", "server-index"})
            ASSERT_TRUE(types.documentType(type)) << type;
    }

    // The server's set with the canvas tables stopped at a version.
    Quillon::MigrationSet setUpTo(int canvasVersion) const
    {
        Quillon::MigrationSet set = Quillon::breviaServerMigrationsPsql(assets.path());
        // Only the canvas list is replaced; the other modules still run to their newest version.
        set[kCanvasModule] = truncated(*set.at(kCanvasModule), canvasVersion);
        return set;
    }

    // Unlike strictStart, names no node tables to the connection, because a schema stopped at an
    // older version would lack some of their columns.
    bool migrate(const Quillon::MigrationSet& set, const QString& schema)
    {
        Korrin::PsqlConnection connection;
        return connection.init(db->settings(schema), set);
    }

    // A start that requires every table and column of every stored node type, refusing any that is missing.
    bool strictStart(const QString& schema)
    {
        Korrin::PsqlConnection connection;
        Korrin::PsqlNodeTables::fromTypes(types).applyTo(connection);
        Korrin::SqlSettings settings = db->settings(schema);
        settings.setStrictSchemaVerification(true);
        return connection.init(settings, Quillon::breviaServerMigrationsPsql(assets.path()))
            && onWorker(connection, [&] { return connection.findMissingColumns().value(); }).isEmpty();
    }

    // One line per column, such as "brevia_annotations.points _bezier_node"; PostgreSQL names an
    // array type with a leading underscore. The schema name is left out and the lines are sorted,
    // so the lists of two schemas can be compared directly.
    QStringList schemaColumns(const QString& schema)
    {
        return db->column(QStringLiteral("SELECT table_name || '.' || column_name || ' ' || udt_name FROM "
                                         "information_schema.columns WHERE table_schema = '%1' ORDER BY 1")
                              .arg(schema));
    }

    // Each schema has its own version table, so the schemas of one test do not see each other's
    // versions.
    int version(const QString& schema, const char* module)
    {
        return db->scalar(QStringLiteral("SELECT version FROM \"%1\".quadrelle_module_versions WHERE table_name = '%2'")
                              .arg(schema, QLatin1String(module)))
            .toInt();
    }

    // Callers write bare table names; the search_path in front directs them to the schema under
    // test, and objects they create land there too.
    bool exec(const QString& schema, const QString& sql)
    {
        return db->exec(QStringLiteral("SET search_path TO \"%1\"; ").arg(schema) + sql);
    }

    // Held by pointer so that the database is created in SetUp, after the PostgreSQL requirement
    // has been checked.
    std::unique_ptr<PgTestDatabase> db;
    Ferrow::TemporaryDir assets;
    Korrin::ServerDocumentTypes types;
};

TEST_F(PostgresMigrationsTest, AnEmptyDatabaseGetsEveryStoredTableOfEveryDocumentType)
{
    TestSupport::TraceCapture trace;
    ASSERT_TRUE(strictStart(QStringLiteral("qv_brevia"))) << trace.text().constData();
    // Compares every module with the newest version its own list declares; the two fixed numbers
    // after the loop also catch a list that lost its last steps.
    for (const auto& [module, newest] : Korrin::migrationsToModuleVersions(Quillon::breviaServerMigrationsPsql(QString())).toStdMap())
        EXPECT_EQ(version(QStringLiteral("qv_brevia"), module.constData()), int(newest)) << module.constData();
    EXPECT_EQ(version(QStringLiteral("qv_brevia"), "brevia_data_model"), 33);
    EXPECT_EQ(version(QStringLiteral("qv_brevia"), "client_states"), 2);
    const QStringList columns = schemaColumns(QStringLiteral("qv_brevia"));
    // The points column ends up holding curve nodes, and the points_old column with the former
    // type must be gone.
    EXPECT_TRUE(columns.contains(QStringLiteral("brevia_annotations.points _bezier_node")));
    EXPECT_FALSE(columns.contains(QStringLiteral("brevia_annotations.points_old _location2f")));
    // Every node table inherits from "nodes", so a statement on "nodes" reaches every row.
    ASSERT_TRUE(exec(QStringLiteral("qv_brevia"),
                     QStringLiteral("INSERT INTO brevia_notes (id, name, type, document_id, text) VALUES ('n', 'n', "
                                    "'brevia_note', 'd', 'hello'); INSERT INTO brevia_personal_folders (id, name, type, "
                                    "document_id, user_email) VALUES ('f', 'f', 'brevia_personal_folder', 'd', 'a@b')")));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.nodes WHERE id IN ('n', 'f')")).toInt(), 2);

    // Clearing the trace limits the count to the second start, which finds every module at its
    // newest version and has nothing to migrate.
    trace.clear();
    ASSERT_TRUE(strictStart(QStringLiteral("qv_brevia")));
    EXPECT_EQ(trace.count("Migrating module"), 0) << trace.text().constData();
}

TEST_F(PostgresMigrationsTest, EveryOlderVersionOfTheCanvasTablesMigratesToTheSameSchema)
{
    ASSERT_TRUE(strictStart(QStringLiteral("fresh")));
    const QStringList reference = schemaColumns(QStringLiteral("fresh"));
    // Version 12 is the last before the stroke conversion, 21 the last before a step that only
    // records itself, and 32 leaves just the final step to run.
    for (const int from : {1, 5, 12, 21, 32}) {
        SCOPED_TRACE(from);
        const QString schema = QStringLiteral("from_%1").arg(from);
        ASSERT_TRUE(migrate(setUpTo(from), schema));
        EXPECT_EQ(version(schema, "brevia_data_model"), from);
        // Created after the older schema is built, so a failure prints only the messages of the
        // upgrade.
        TestSupport::TraceCapture trace;
        ASSERT_TRUE(strictStart(schema)) << trace.text().constData();
        EXPECT_EQ(version(schema, "brevia_data_model"), 33);
        EXPECT_EQ(schemaColumns(schema), reference);
    }
}

TEST_F(PostgresMigrationsTest, RowsOfVersionTwelveAreConvertedOnTheWayToTheCurrentVersion)
{
    const QString schema = QStringLiteral("old");
    ASSERT_TRUE(migrate(setUpTo(12), schema));
    // The cases differ in their number of points: four, one, two, NULL and an empty array. s1 also
    // has no line width.
    const QString strokes = QStringLiteral(
        "INSERT INTO brevia_annotations (id, name, type, document_id, line_width, points) VALUES "
        "('s4', 's4', 'brevia_annotation', 'd', 2, '{\"(1,2)\",\"(3,4)\",\"(5,6)\",\"(7,8)\"}'), "
        "('s1', 's1', 'brevia_annotation', 'd', NULL, '{\"(-1.5,2.25)\"}'), "
        "('s2', 's2', 'brevia_annotation', 'd', 2, '{\"(1,2)\",\"(3,4)\"}'), "
        "('s0', 's0', 'brevia_annotation', 'd', 2, NULL), "
        "('se', 'se', 'brevia_annotation', 'd', 2, '{}');");
    // n2 covers a missing size, and k1 a scale other than 1, which enters into its new location.
    const QString items = QStringLiteral(
        "INSERT INTO brevia_notes (id, name, type, document_id, location, size) VALUES "
        "('n1', 'n1', 'brevia_note', 'd', '(100,200)', '(300,300)'), ('n2', 'n2', 'brevia_note', 'd', '(0,0)', NULL);"
        "INSERT INTO brevia_anchors (id, name, type, document_id, location, scale, size) VALUES "
        "('k1', 'k1', 'brevia_anchor', 'd', '(10,10)', 2, '(100,50)');"
        "INSERT INTO brevia_tables (id, name, type, document_id, location, size) VALUES "
        "('t1', 't1', 'brevia_table', 'd', '(100,200)', '(900,600)');");
    ASSERT_TRUE(exec(schema, strokes + items));

    TestSupport::TraceCapture trace;
    ASSERT_TRUE(strictStart(schema)) << trace.text().constData();
    // The cast to text returns composite values and arrays in PostgreSQL's literal form, so they
    // can be compared with plain strings.
    const auto text = [&](const QString& table, const QString& column, const char* id) {
        return db->scalar(QStringLiteral("SELECT %2::text FROM \"%1\".%3 WHERE id = '%4'")
                              .arg(schema, column, table, QLatin1String(id)))
            .toString();
    };
    // Four points become two nodes of three triples each. The first node repeats (1,2) and ends
    // with (3,4); the second starts with (5,6) and repeats (7,8). The third number of each triple
    // is 1 for the line width of 2.
    EXPECT_EQ(text(QStringLiteral("brevia_annotations"), QStringLiteral("points"), "s4"),
              QStringLiteral("{\"(1,2,1,1,2,1,3,4,1)\",\"(5,6,1,7,8,1,7,8,1)\"}"));
    // A single point is kept as one node with the point in all three places; the missing line
    // width gives 0.
    EXPECT_EQ(text(QStringLiteral("brevia_annotations"), QStringLiteral("points"), "s1"),
              QStringLiteral("{\"(-1.5,2.25,0,-1.5,2.25,0,-1.5,2.25,0)\"}"));
    // Strokes that cannot be converted go with their rows.
    EXPECT_EQ(db->column(QStringLiteral("SELECT id FROM \"%1\".nodes WHERE type = 'brevia_annotation' ORDER BY id").arg(schema)),
              (QStringList{QStringLiteral("s1"), QStringLiteral("s4")}));
    // Each dropped stroke must be logged exactly once with its id, so the loss can be traced.
    for (const char* id : {"s0", "s2", "se"})
        EXPECT_EQ(trace.count(QByteArray("Deleting invalid/empty annotation stroke ") + id), 1) << id;

    // Notes grow by 30 on every side: the location moves from 100 to 70 and from 200 to 170, and
    // the size goes from 300 to 300 + 2 * 30 = 360.
    EXPECT_EQ(text(QStringLiteral("brevia_notes"), QStringLiteral("location"), "n1"), QStringLiteral("(70,170)"));
    EXPECT_EQ(text(QStringLiteral("brevia_notes"), QStringLiteral("size"), "n1"), QStringLiteral("(360,360)"));
    // A note without a size ends up like one of 300 by 300, so it also gets 360 by 360 and moves
    // by -30.
    EXPECT_EQ(text(QStringLiteral("brevia_notes"), QStringLiteral("location"), "n2"), QStringLiteral("(-30,-30)"));
    EXPECT_EQ(text(QStringLiteral("brevia_notes"), QStringLiteral("size"), "n2"), QStringLiteral("(360,360)"));
    // The anchor moves by (100,50), which is half its size times its scale of 2: 10 - 100 = -90
    // and 10 - 50 = -40.
    EXPECT_EQ(text(QStringLiteral("brevia_anchors"), QStringLiteral("location"), "k1"), QStringLiteral("(-90,-40)"));
    // Tables shrink instead, by 15 on every side: 100 + 15 = 115 for the location and 900 - 2 * 15
    // = 870 for the width.
    EXPECT_EQ(text(QStringLiteral("brevia_tables"), QStringLiteral("location"), "t1"), QStringLiteral("(115,215)"));
    EXPECT_EQ(text(QStringLiteral("brevia_tables"), QStringLiteral("size"), "t1"), QStringLiteral("(870,570)"));
}

// The stroke conversion and the record of version 13 commit together: whichever of them fails, the
// database stays at version 12 with the old column and its rows.
TEST_F(PostgresMigrationsTest, AFailingStrokeConversionOrVersionRecordLeavesVersionTwelveAndTheOldColumn)
{
    // One way to make version 13 fail: the trigger that raises the error, and the message that
    // must appear in the trace once.
    struct Failure
    {
        const char* name;
        const char* trigger;
        const char* logged;
    };
    // The first trigger stops the conversion while it updates strokes. The second lets the
    // conversion run and refuses only the record of version 13 of this module, so other versions
    // and modules are still recorded.
    const Failure failures[] = {
        {"update", "CREATE TRIGGER refuse BEFORE UPDATE ON brevia_annotations FOR EACH ROW EXECUTE FUNCTION refuse();",
         "VaryingWidthAnnotationPSQLMigration # Cannot execute SQL query"},
        {"version record",
         "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON quadrelle_module_versions FOR EACH ROW WHEN "
         "(NEW.table_name = 'brevia_data_model' AND NEW.version = 13) EXECUTE FUNCTION refuse();",
         "Rolled back migration of module brevia_data_model to version 13, database left at version 12"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        // failure is a reference into the array, so the pointer difference is its index and the
        // schemas are old_0 and old_1.
        const QString schema = QStringLiteral("old_%1").arg(&failure - failures);
        ASSERT_TRUE(migrate(setUpTo(12), schema));
        // The tables must already exist at version 12, and refuse() has to be created before the
        // trigger that names it, which is why the trigger text is appended last.
        ASSERT_TRUE(exec(schema, QStringLiteral(
            "INSERT INTO brevia_annotations (id, name, type, document_id, line_width, points) VALUES "
            "('s4', 's4', 'brevia_annotation', 'd', 2, '{\"(1,2)\",\"(3,4)\",\"(5,6)\",\"(7,8)\"}');"
            "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql;")
            + QLatin1String(failure.trigger)));

        TestSupport::TraceCapture trace;
        EXPECT_FALSE(migrate(Quillon::breviaServerMigrationsPsql(assets.path()), schema));
        EXPECT_EQ(trace.count(failure.logged), 1) << trace.text().constData();
        EXPECT_EQ(version(schema, "brevia_data_model"), 12);
        const QStringList columns = schemaColumns(schema);
        // The column must have its old type under its old name, with no points_old left beside it,
        // so that a later start can run version 13 again from the beginning.
        EXPECT_TRUE(columns.contains(QStringLiteral("brevia_annotations.points _location2f"))) << columns.join(' ').toStdString();
        EXPECT_FALSE(columns.contains(QStringLiteral("brevia_annotations.points_old _location2f")));
        // The schema holds a single stroke, so the query needs no id; its four points must read
        // exactly as they were inserted.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT points::text FROM \"%1\".brevia_annotations").arg(schema)).toString(),
                  QStringLiteral("{\"(1,2)\",\"(3,4)\",\"(5,6)\",\"(7,8)\"}"));
    }
}

} // namespace

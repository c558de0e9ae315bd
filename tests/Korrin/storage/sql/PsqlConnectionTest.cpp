/*
 * Exercises the start of PsqlConnection against a real PostgreSQL server: creating the schema,
 * running migration lists, checking required tables and columns, and adding node indexes. A test
 * gets its own PgTestDatabase, whose queries look at the catalog from outside, while statements on
 * the session of the connection under test go through onWorker. Settings name the schema to work
 * in, so several can stand side by side in one database, which the upgrade test uses to compare
 * them.
 */
#include "support/PgTestDatabase.h"
#include "SqlTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/DBMigrationCore.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Korrin;

namespace {

// Compared as a list, so the order must be that of ORDER BY in tables(): an underscore sorts
// before the letters, which puts document_passwords before documents. A migration that adds a
// table needs an entry here at the right place. quadrelle_module_versions holds the version of
// each module and appears with other migration lists too.
const QStringList kCoreTables{QStringLiteral("access_tokens"), QStringLiteral("asset_files"), QStringLiteral("audit_logs"),
                              QStringLiteral("document_auxiliary_assets"), QStringLiteral("document_password_changes"),
                              QStringLiteral("document_passwords"), QStringLiteral("document_referenced_assets"),
                              QStringLiteral("documents"), QStringLiteral("email_confirm_tokens"),
                              QStringLiteral("group_permissions"), QStringLiteral("group_users"), QStringLiteral("groups"),
                              QStringLiteral("nodes"), QStringLiteral("password_reset_tokens"), QStringLiteral("quadrelle_module_versions"),
                              QStringLiteral("user_permissions"), QStringLiteral("users")};

class PsqlConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
    }

    // A single list, that of the module core; its migrations get a temporary folder as the asset
    // path.
    PsqlConnection::MigrationLists core() const { return {coreServerMigrationsPsql(assets.path())}; }

    // Tables of a schema, sorted.
    QStringList tables(const QString& schema)
    {
        // The name goes between single quotes as it is, so a schema name passed here must not
        // contain one.
        return db->column(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = '%1' ORDER BY 1")
                              .arg(schema));
    }
    // Every column of a schema with its type, as "table.column type", sorted.
    QStringList schemaColumns(const QString& schema)
    {
        // Covers names and types; differences in defaults, null rules, keys or indexes do not show
        // when two of these lists are compared.
        return db->column(QStringLiteral("SELECT table_name || '.' || column_name || ' ' || data_type FROM "
                                         "information_schema.columns WHERE table_schema = '%1' ORDER BY 1")
                              .arg(schema));
    }
    int coreVersion(const QString& schema)
    {
        // Here the name is a quoted identifier, so it must not contain a double quote.
        return db->scalar(QStringLiteral("SELECT version FROM \"%1\".quadrelle_module_versions WHERE "
                                         "table_name = 'core'")
                              .arg(schema))
            .toInt();
    }
    QStringList migratedVersions(const TestSupport::TraceCapture& trace)
    {
        QStringList versions;
        // The prefix is 33 characters long, so "Migrating module core to version 7" gives "7". If
        // the message changes, the text and the number must change together.
        for (const QByteArray& line : trace.lines())
            if (line.startsWith("Migrating module core to version "))
                versions.append(QString::fromUtf8(line.mid(33)));
        return versions;
    }

    std::unique_ptr<PgTestDatabase> db;
    Ferrow::TemporaryDir assets;
};

TEST_F(PsqlConnectionTest, CoreListBuildsTheSchemaFromAnEmptyDatabaseOneVersionAtATime)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    ASSERT_TRUE(connection.init(db->settings(), core()));
    EXPECT_TRUE(connection.hasConnection());
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Ready"));
    QStringList expected;
    // 24 is the newest core version. The number also stands in the version checks and in the
    // upgrade test below, so a new core migration moves them together.
    for (int v = 1; v <= 24; ++v)
        expected.append(QString::number(v));
    EXPECT_EQ(migratedVersions(trace), expected);
    EXPECT_EQ(coreVersion(QStringLiteral("qv_brevia")), 24);
    EXPECT_EQ(tables(QStringLiteral("qv_brevia")), kCoreTables);
    EXPECT_EQ(trace.count("Retrying database connection"), 0);
    // These are settings of one session, so they must be read on the connection's own, not through
    // db.
    onWorker(connection, [&] {
        QSqlQuery q(connection.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT current_setting('TimeZone'), current_setting('synchronous_commit'), "
                                          "current_schema()")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("UTC"));
        EXPECT_EQ(q.value(1).toString(), QStringLiteral("off"));
        EXPECT_EQ(q.value(2).toString(), QStringLiteral("qv_brevia"));
    });
}

TEST_F(PsqlConnectionTest, CoreListMigratesFromEveryOlderVersionToTheSameSchema)
{
    {
        // The reference schema is built from nothing to the newest version; the loop sets 23 more
        // schemas beside it.
        PsqlConnection fresh;
        ASSERT_TRUE(fresh.init(db->settings(QStringLiteral("fresh")), core()));
    }
    const QStringList reference = schemaColumns(QStringLiteral("fresh"));
    ASSERT_FALSE(reference.isEmpty());
    const auto full = coreServerMigrationsPsql(assets.path());
    for (int from = 1; from < 24; ++from) {
        SCOPED_TRACE(from);
        const QString schema = QStringLiteral("from_%1").arg(from);
        {
            PsqlConnection old;
            // The shortened list leaves the schema at version from, the state that the second
            // start then has to upgrade.
            ASSERT_TRUE(old.init(db->settings(schema), {truncated(*full, from)}));
        }
        EXPECT_EQ(coreVersion(schema), from);
        // Captured from here on, so the steps of the first start do not count: from 20 there are 4
        // lines, for versions 21 to 24.
        TestSupport::TraceCapture trace;
        PsqlConnection upgraded;
        ASSERT_TRUE(upgraded.init(db->settings(schema), core()));
        EXPECT_EQ(coreVersion(schema), 24);
        EXPECT_EQ(migratedVersions(trace).size(), 24 - from);
        EXPECT_EQ(trace.count(QStringLiteral("Database for module core needs to be migrated from %1 to 24")
                                  .arg(from)
                                  .toUtf8()),
                  1);
        EXPECT_EQ(schemaColumns(schema), reference);
    }
}

TEST_F(PsqlConnectionTest, AnEmptySchemaSettingWorksInPublic)
{
    PsqlConnection connection;
    ASSERT_TRUE(connection.init(db->settings(QString()), core()));
    // The null schema name is resolved to "public", and the tables land there.
    EXPECT_EQ(onWorker(connection, [&] { return connection.schemaName(); }), QStringLiteral("public"));
    EXPECT_EQ(tables(QStringLiteral("public")), kCoreTables);
}

TEST_F(PsqlConnectionTest, SchemaAndUserNamesAreIdentifiersNeverSqlText)
{
    // Both names contain quotes and a statement end. PostgreSQL cuts names to 63 bytes, and the
    // fixed part of the user name takes 25, so the database name may have up to 38, or the owner
    // check below fails. It is part of the name because roles are shared by the whole server.
    const QString user = QStringLiteral("odd \"user\"; DROP TABLE x ") + db->name();
    const QString schema = QStringLiteral("odd \"schema\"; DROP SCHEMA public CASCADE; --");
    // Would be lost if the DROP SCHEMA inside the schema name ran as a statement.
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TABLE public.canary (a int)")));
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'pw'").arg(sqlIdentifier(user))));
    // Without this right the new role could not create a schema in a database that it does not
    // own.
    ASSERT_TRUE(db->exec(QStringLiteral("GRANT CREATE ON DATABASE %1 TO %2").arg(db->name(), sqlIdentifier(user))));
    SqlSettings settings = db->settings(schema);
    settings.setSqlUserName(user);
    settings.setSqlPassword(QStringLiteral("pw"));
    {
        PsqlConnection connection;
        ASSERT_TRUE(connection.init(settings, core()));
    }
    EXPECT_EQ(tables(schema), kCoreTables);
    EXPECT_EQ(tables(QStringLiteral("public")), QStringList{QStringLiteral("canary")});
    // The owner's name, read back from the catalog, shows that the user name arrived whole as
    // well.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT r.rolname FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner "
                                        "WHERE n.nspname = '%1'")
                             .arg(QString(schema).replace(QLatin1Char('\''), QStringLiteral("''"))))
                  .toString(),
              user);
    // A role that owns objects or holds grants cannot be dropped. This removes both, the grant on
    // the database included, so it must come before DROP ROLE.
    EXPECT_TRUE(db->exec(QStringLiteral("DROP OWNED BY %1 CASCADE").arg(sqlIdentifier(user))));
    EXPECT_TRUE(db->exec(QStringLiteral("DROP ROLE %1").arg(sqlIdentifier(user))));
}

TEST_F(PsqlConnectionTest, WithoutAConfiguredUserTheSchemaBelongsToTheDriversDefaultUser)
{
    // libpq takes the user from PGUSER when none is given.
    const QByteArray user = qgetenv("BREVIA_TEST_PG_USER");
    // The environment belongs to the whole process, so the variable is removed again before the
    // checks.
    qputenv("PGUSER", user);
    SqlSettings settings = db->settings();
    settings.setSqlUserName(QString());
    {
        PsqlConnection connection;
        // Not an ASSERT, which would leave the test before PGUSER is unset.
        EXPECT_TRUE(connection.init(settings, core()));
    }
    qunsetenv("PGUSER");
    EXPECT_EQ(tables(QStringLiteral("qv_brevia")), kCoreTables);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT r.rolname FROM pg_namespace n JOIN pg_roles r ON r.oid = n.nspowner "
                                        "WHERE n.nspname = 'qv_brevia'"))
                  .toString(),
              QString::fromUtf8(user));
}

TEST_F(PsqlConnectionTest, BoundValuesOfCachedStatementsRoundTripUnchanged)
{
    PsqlConnection connection;
    ASSERT_TRUE(connection.init(db->settings(), core()));
    // Quotes, statement ends, dollar quoting, backslashes, non-ASCII letters, an empty text, and
    // texts that look like the placeholders of Qt, PostgreSQL and QString::arg.
    const QStringList values{QStringLiteral("plain"),
                             QStringLiteral("it's \"quoted\""),
                             QStringLiteral("'); DROP TABLE documents; --"),
                             QStringLiteral("$$ dollar $$ $tag$ x $tag$"),
                             QStringLiteral("back\\slash \\' E'\\x41'"),
                             QStringLiteral(":id ? $1 %1"),
                             QStringLiteral("ünïcødé ✓ 文字"),
                             QStringLiteral("")};
    onWorker(connection, [&] {
        PreparedSqlQueries& queries = connection.queries();
        // The same text gives the same statement from the cache, so from the second round on new
        // values are bound to a query that has already run. The ids go from 0 to 7.
        for (int i = 0; i < values.size(); ++i) {
            QSqlQuery* insert =
                queries.query("INSERT INTO documents (id, name, type, state) VALUES (:id, :name, :type, :state)");
            insert->bindValue(QStringLiteral(":id"), QString::number(i));
            insert->bindValue(QStringLiteral(":name"), values[i]);
            insert->bindValue(QStringLiteral(":type"), values[i]);
            insert->bindValue(QStringLiteral(":state"), QStringLiteral("active_autosave"));
            ASSERT_TRUE(execSql(*insert, __FILE_NAME__, __LINE__, "test"));
        }
        for (int i = 0; i < values.size(); ++i) {
            QSqlQuery* read = queries.query("SELECT name, type FROM documents WHERE id = :id");
            read->bindValue(QStringLiteral(":id"), QString::number(i));
            ASSERT_TRUE(execSql(*read, __FILE_NAME__, __LINE__, "test"));
            ASSERT_TRUE(read->next());
            EXPECT_EQ(read->value(0).toString(), values[i]);
            EXPECT_EQ(read->value(1).toString(), values[i]);
        }
    });
    // Had the DROP TABLE among the values been run, documents would be missing here.
    EXPECT_EQ(tables(QStringLiteral("qv_brevia")), kCoreTables);
}

TEST_F(PsqlConnectionTest, EveryMissingRequiredTableIsNamedAndTheStartRefused)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    // documents exists and must stay unnamed. The check goes on after the first missing table, so
    // one start reports both of the others.
    connection.setRequiredTables({QStringLiteral("documents"), QStringLiteral("beta"), QStringLiteral("alpha")});
    EXPECT_FALSE(connection.init(db->settings(), core()));
    EXPECT_EQ(trace.count("PsqlConnection::verifyThatRequiredTablesExist # Database is missing required table beta"), 1);
    EXPECT_EQ(trace.count("PsqlConnection::verifyThatRequiredTablesExist # Database is missing required table alpha"), 1);
    EXPECT_EQ(trace.count("missing required table documents"), 0);
    EXPECT_EQ(trace.count("There are tables missing from the database, please create them"), 1);
}

struct ColumnsCase {
    const char* name;
    bool strict;
    // Expected result of init().
    bool starts;
    // Text of the trace line that tells whether the start goes on despite the missing columns.
    const char* verdict;
};

// Test names and listings show the case by its name.
void PrintTo(const ColumnsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequiredColumns : public PsqlConnectionTest, public ::testing::WithParamInterface<ColumnsCase> {};

TEST_P(RequiredColumns, MissingColumnsAreListedSortedAndRefusedOnlyWhenStrict)
{
    TestSupport::TraceCapture trace;
    PsqlConnection connection;
    // Each table has one present and one missing column: id and name must not be listed, and
    // documents.aaa comes before nodes.zzz although nodes is given first.
    connection.setRequiredColumns({{QStringLiteral("nodes"), {QStringLiteral("zzz"), QStringLiteral("id")}},
                                   {QStringLiteral("documents"), {QStringLiteral("name"), QStringLiteral("aaa")}}});
    SqlSettings settings = db->settings();
    settings.setStrictSchemaVerification(GetParam().strict);
    EXPECT_EQ(connection.init(settings, core()), GetParam().starts);
    EXPECT_EQ(trace.count("The database is missing 2 column(s) that this server version requires: documents.aaa, "
                          "nodes.zzz"),
              1);
    EXPECT_EQ(trace.count(GetParam().verdict), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequiredColumns,
                         ::testing::Values(ColumnsCase{"Lax", false, true, "Starting anyway because "
                                                                    "sql/strict-schema-verification is disabled."},
                                           ColumnsCase{"Strict", true, false, "Refusing to start. Apply the pending database "
                                                                    "migrations"}),
                         [](const ::testing::TestParamInfo<ColumnsCase>& info) { return std::string(info.param.name); });

TEST_F(PsqlConnectionTest, PresentRequiredColumnsPass)
{
    PsqlConnection connection;
    connection.setRequiredColumns({{QStringLiteral("users"), {QStringLiteral("password_history")}}});
    SqlSettings settings = db->settings();
    // In strict mode a present column wrongly taken as missing would refuse the start.
    settings.setStrictSchemaVerification(true);
    EXPECT_TRUE(connection.init(settings, core()));
    EXPECT_TRUE(onWorker(connection, [&] { return connection.findMissingColumns().value().isEmpty(); }));
}

TEST_F(PsqlConnectionTest, OnlyNodeTablesWithoutAnyIndexGetTheThreeIndexes)
{
    const PsqlConnection::MigrationLists lists{coreServerMigrationsPsql(assets.path()), nodeTestServerMigrationsPsql()};
    {
        PsqlConnection first;
        ASSERT_TRUE(first.init(db->settings(), lists));
    }
    // One index, even an unrelated one, is enough for folders to be left as it is.
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE INDEX folders_name ON qv_brevia.folders (folder_name)")));
    const QString count = QStringLiteral("SELECT count(*) FROM pg_indexes WHERE schemaname = 'qv_brevia' AND "
                                         "tablename = '%1'");
    // The first start adds three indexes to test_nodes; the second finds them and adds none, so
    // the counts stay 3 and 1.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        PsqlConnection connection;
        connection.setNodeIndexesToTables({QStringLiteral("test_nodes"), QStringLiteral("folders")});
        ASSERT_TRUE(connection.init(db->settings(), lists));
        EXPECT_EQ(db->scalar(count.arg(QStringLiteral("test_nodes"))).toInt(), 3);
        EXPECT_EQ(db->scalar(count.arg(QStringLiteral("folders"))).toInt(), 1);
    }
}

TEST_F(PsqlConnectionTest, AFailingStepIsRolledBackWithItsDdl)
{
    // Step 1 succeeds and step 2 breaks at its second statement. PostgreSQL rolls back CREATE
    // TABLE with its transaction, so table two is gone, while table one stays because its step was
    // committed before.
    auto ran = std::make_shared<std::vector<int>>();
    auto list = listOf({std::make_shared<ScriptedMigration>(QStringLiteral("t"), 1, ran,
                                                            QStringList{QStringLiteral("CREATE TABLE one (a int)")}),
                        std::make_shared<ScriptedMigration>(
                            QStringLiteral("t"), 2, ran,
                            QStringList{QStringLiteral("CREATE TABLE two (a int)"), QStringLiteral("SELEKT")})});
    PsqlConnection connection;
    EXPECT_FALSE(connection.init(db->settings(), {list}));
    EXPECT_EQ(connection.progressMessage(), QStringLiteral("Migration failed"));
    EXPECT_EQ(tables(QStringLiteral("qv_brevia")),
              (QStringList{QStringLiteral("one"), QStringLiteral("quadrelle_module_versions")}));
    // The recorded version is that of the last step that was kept, not of the one that failed.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT version FROM qv_brevia.quadrelle_module_versions WHERE "
                                        "table_name = 't'"))
                  .toInt(),
              1);
}

} // namespace

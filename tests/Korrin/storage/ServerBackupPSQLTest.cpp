/*
 * Checks backing up and restoring a PostgreSQL database, first without a server and then against a
 * real one. The first group builds command lines from a Settings object, runs shell scripts in
 * place of the PostgreSQL programs, and feeds hand-made dump files to the check that precedes a
 * restore. The second group fills a test database, writes backups to a temporary directory and
 * loads them back, comparing rows and asset files. Both groups share one mutable Settings, and
 * objects under test are built from it at the point of use, so a test changes the settings first
 * and constructs afterwards. Failures are compared as message text, with "<no error>" standing for
 * success.
 */
#include "support/PgTestDatabase.h"
#include "support/ServerBackupTestSupport.h"
#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupPSQL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Korrin;
using namespace BackupTest;
using BackupFlag = ServerBackup::BackupFlag;

namespace {

// A program that writes the given lines to standard error and exits with the code; it records its
// arguments and PGPASSWORD beside itself.
QString fakeProgram(const QString& directory, const QString& name, const QByteArray& body)
{
    const QString path = directory + QLatin1Char('/') + name;
    // The recording lines come before the body, so the argument and password files exist even when
    // the body exits early or kills its own shell. "$0" is the script's own path, which puts the
    // records at name.args and name.env. The single ">" overwrites them, so they describe the
    // latest run.
    writeFile(path, "#!/bin/sh\necho \"$@\" > \"$0.args\"\necho \"$PGPASSWORD\" > \"$0.env\"\n" + body);
    // QProcess starts the script directly, so it needs the execute bit that a newly written file
    // lacks.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Holds the settings that the tests adjust before constructing a ServerBackupPSQL. The assets
// directory is named but not created here; tests that need it write files below it.
class ServerBackupPSQLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setSqlEnabled(true);
        settings.setJsonStorageEnabled(false);
        settings.setSqlDatabaseName("brevia");
        settings.setSqlHost(QString());
        settings.setAssetDir(dir.filePath("assets"));
    }

    Ferrow::TemporaryDir dir;
    Settings settings;
};

TEST_F(ServerBackupPSQLTest, ConnectionArgumentsFollowTheSettings)
{
    // Port 0 and empty strings leave out their options, while -d and -w are present in all four
    // rows. The options keep one order: user, port, host, --no-acl, schema, database, -w. The
    // third row shows that a program given with its full path is still recognised as pg_restore.
    // The last row has schema "s" but runs psql, which gets neither --no-acl nor --schema.
    const struct {
        QString user, host, password, schema, program;
        int port;
        QStringList args;
        QString pgPassword;
    } cases[] = {
        {"", "", "", "", "pg_dump", 0, {"--no-acl", "-d", "brevia", "-w"}, ""},
        {"", "", "", "qv_brevia", "pg_dump", 0, {"--no-acl", "--schema=qv_brevia", "-d", "brevia", "-w"}, ""},
        {"ada", "db.local", "secret", "s", "/usr/bin/pg_restore", 5433,
         {"-U", "ada", "-p", "5433", "-h", "db.local", "--no-acl", "--schema=s", "-d", "brevia", "-w"}, "secret"},
        {"ada", "", "", "s", "psql", 0, {"-U", "ada", "-d", "brevia", "-w"}, ""},
    };
    for (const auto& c : cases) {
        settings.setSqlUserName(c.user);
        settings.setSqlHost(c.host);
        settings.setSqlPassword(c.password);
        settings.setSqlSchemaName(c.schema);
        settings.setSqlPort(c.port);
        QProcessEnvironment environment;
        EXPECT_EQ(ServerBackupPSQL(settings).commonPgArgs(c.program, environment), c.args) << c.program.toStdString();
        EXPECT_EQ(environment.value("PGPASSWORD"), c.pgPassword);
        // value() gives an empty string both for an unset variable and for an empty one, so
        // contains() is needed to show that no password means no variable.
        EXPECT_EQ(environment.contains("PGPASSWORD"), !c.pgPassword.isEmpty());
    }
    settings.setSqlDatabaseName(QString());
    QProcessEnvironment environment;
    EXPECT_EQ(backupErrorOf([&] { ServerBackupPSQL(settings).commonPgArgs("psql", environment); }),
              "Database name is not defined in the settings");
}

TEST_F(ServerBackupPSQLTest, ProgramOutcomesAreJudgedByErrorOutputAndExitCode)
{
    settings.setSqlPassword("secret");
    // Error output and exit code are judged separately. Blank lines and a NOTICE with exit code 0
    // pass, an ERROR line fails despite exit code 0, a silent exit with 3 fails by its code, and
    // death by a signal is reported as a crash. "%p" stands for the program's path, which is known
    // once the script has been written.
    const struct {
        QByteArray body;
        std::string message;
    } cases[] = {
        {"echo >&2\necho 'NOTICE: extension plpgsql exists' >&2\nexit 0\n", "<no error>"},
        {"echo 'ERROR: relation missing' >&2\nexit 0\n", "There were errors, when running %p: ERROR: relation missing\n"},
        {"exit 3\n", "%p failed, exit code 3"},
        {"kill -SEGV $$\n", "%p crashed"},
    };
    for (const auto& c : cases) {
        const QString program = fakeProgram(dir.path(), "fake-psql", c.body);
        TestSupport::TraceCapture trace;
        QProcess process;
        process.setProgram(program);
        const std::string error =
            backupErrorOf([&] { ServerBackupPSQL(settings).executePgProcess(process, {"-f", "dump.sql"}); });
        EXPECT_EQ(error, QString::fromStdString(c.message).replace("%p", program).toStdString());
        // The connection arguments come first and the caller's own follow. No -U or -p appears
        // because this test sets neither user nor port.
        EXPECT_EQ(readFile(program + ".args"), "-d brevia -w -f dump.sql\n");
        EXPECT_EQ(readFile(program + ".env"), "secret\n");
        EXPECT_EQ(trace.count("Executing: " + program.toUtf8() + " -d brevia -w -f dump.sql"), 1)
            << trace.text().constData();
        // The password travels in the environment, so the traced command line must not contain it.
        EXPECT_EQ(trace.count("secret"), 0);
    }
    // A program that cannot be started has no exit code or error output, so it gets a message of
    // its own.
    QProcess missing;
    missing.setProgram(dir.filePath("no-such-psql"));
    EXPECT_EQ(backupErrorOf([&] { ServerBackupPSQL(settings).executePgProcess(missing, {}); }),
              "Could not start " + dir.filePath("no-such-psql").toStdString());
}

TEST_F(ServerBackupPSQLTest, DumpToRestoreMustBeReadableLargeEnoughAndComplete)
{
    const QString dump = dir.filePath("db_dump.sql");
    const ServerBackupPSQL psql(settings);
    EXPECT_EQ(backupErrorOf([&] { psql.validateDbDump(QFileInfo(dump)); }),
              "Source SQL data file \"db_dump.sql\" is not readable");
    // These bytes also lack the closing line, yet the size is what gets reported, so size is
    // checked before completeness. With 30000 bytes the size passes, which puts the limit above
    // 19999 and no higher than 30000.
    writeFile(dump, QByteArray(19999, '-'));
    EXPECT_EQ(backupErrorOf([&] { psql.validateDbDump(QFileInfo(dump)); }),
              "Too small source SQL data in \"db_dump.sql\"");
    writeFile(dump, QByteArray(30000, '-'));
    EXPECT_EQ(backupErrorOf([&] { psql.validateDbDump(QFileInfo(dump)); }),
              "Source SQL data file \"db_dump.sql\" is incomplete");
    // This is the closing comment pg_dump writes after its last statement. The blank lines behind
    // it must not hide it from the check.
    writeFile(dump, QByteArray(30000, '-') + "\n--\n-- PostgreSQL database dump complete\n--\n\n");
    EXPECT_EQ(backupErrorOf([&] { psql.validateDbDump(QFileInfo(dump)); }), "<no error>");
}

// A server on the test cluster: the three tables a restore checks, enough rows for a real dump.
class ServerBackupPostgresTest : public ServerBackupPSQLTest {
protected:
    // The server check comes first because everything after it needs a running cluster. The base
    // SetUp then gives the common settings, and useDatabase replaces their connection values with
    // those of the new database.
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        ServerBackupPSQLTest::SetUp();
        database = std::make_unique<PgTestDatabase>();
        useDatabase(*database);
        // The statements run in order, since the tables need the schema and the inserts need the
        // tables. A node row takes about 57 characters in the dump, so 600 rows give roughly 34
        // KB, enough to pass the size check on restore.
        for (const char* sql : {
                 "CREATE SCHEMA qv_brevia",
                 "CREATE TABLE qv_brevia.documents (id text PRIMARY KEY, name text)",
                 "CREATE TABLE qv_brevia.nodes (id text PRIMARY KEY, document text, payload text)",
                 "CREATE TABLE qv_brevia.asset_files (public_hash text, verified boolean)",
                 "INSERT INTO qv_brevia.documents SELECT 'doc-' || i, 'Canvas ' || i FROM generate_series(1, 50) i",
                 "INSERT INTO qv_brevia.nodes SELECT 'node-' || i, 'doc-' || (i % 50 + 1), repeat('x', 40) "
                 "FROM generate_series(1, 600) i",
                 "INSERT INTO qv_brevia.asset_files VALUES ('ab01', true), ('cd02', false), ('ef03', true)",
             })
            ASSERT_TRUE(database->exec(QString::fromUtf8(sql))) << sql;
    }

    // Points the shared settings at another database. Later calls to backup() use it, which is how
    // a backup from one database is restored into another.
    void useDatabase(const PgTestDatabase& db)
    {
        const SqlSettings sql = db.settings();
        settings.setSqlHost(sql.sqlHost());
        settings.setSqlPort(sql.sqlPort());
        settings.setSqlUserName(sql.sqlUserName());
        settings.setSqlPassword(sql.sqlPassword());
        settings.setSqlDatabaseName(sql.sqlDatabaseName());
        settings.setSqlSchemaName("qv_brevia");
    }

    // Turns the three tables into one list of strings, such as "ab01:true" for an asset. Sorting
    // by key makes lists comparable whatever order the server stores the rows in.
    static QStringList rows(PgTestDatabase& db)
    {
        return db.column("SELECT id || ':' || name FROM qv_brevia.documents ORDER BY id")
            + db.column("SELECT id || ':' || document || ':' || payload FROM qv_brevia.nodes ORDER BY id")
            + db.column("SELECT public_hash || ':' || verified FROM qv_brevia.asset_files ORDER BY public_hash");
    }

    // Builds a new object per call, so a preceding useDatabase takes effect.
    ServerBackup backup() const { return ServerBackup(settings, "qv-brevia", "26.4.0"); }

    std::unique_ptr<PgTestDatabase> database;
};

TEST_F(ServerBackupPostgresTest, BackupRestoresIntoAnEmptyServerRowForRow)
{
    // The table marks cd02 as not verified, so its file must stay out of the backup. The table
    // names ef03 without a suffix, so ef03.jpg has to be found by its hash.
    writeFile(dir.filePath("assets/ab/ab01"), "asset one");
    writeFile(dir.filePath("assets/cd/cd02"), "not verified");
    writeFile(dir.filePath("assets/ef/ef03.jpg"), "asset three");
    EXPECT_EQ(ServerBackupPSQL(settings).usedCompleteAssets(),
              (QSet<QByteArray>{QByteArray::fromHex("ab01"), QByteArray::fromHex("ef03")}));

    const QString target = dir.filePath("backup");
    backup().createBackup(target, {}, QString());
    EXPECT_GE(QFileInfo(target + "/db_dump.sql").size(), 20000);
    EXPECT_EQ(tree(target + "/assets"),
              (QMap<QString, QByteArray>{{"ab/ab01", "asset one"}, {"ef/ef03.jpg", "asset three"}}));
    EXPECT_EQ(backup().validateMetadata(target), "pg_dump");
    const QStringList original = rows(*database);

    PgTestDatabase empty;
    useDatabase(empty);
    // With the files gone, their presence after the restore can come from the backup alone.
    QDir(dir.filePath("assets")).removeRecursively();
    backup().restoreBackup(target, QString());
    EXPECT_EQ(rows(empty), original);
    EXPECT_EQ(tree(dir.filePath("assets")),
              (QMap<QString, QByteArray>{{"ab/ab01", "asset one"}, {"ef/ef03.jpg", "asset three"}}));
}

TEST_F(ServerBackupPostgresTest, RestoreReplacesTheSchemaAndAFailingDumpLeavesItAsItWas)
{
    const QString target = dir.filePath("backup");
    backup().createBackup(target, BackupFlag::SkipAssets, QString());
    const QStringList backedUp = rows(*database);
    // Both changes happen after the backup, so the state before a restore differs from the
    // backed-up one. A failed restore must keep them, and a successful one must undo them.
    ASSERT_TRUE(database->exec("DELETE FROM qv_brevia.nodes WHERE id = 'node-7'"));
    ASSERT_TRUE(database->exec("CREATE TABLE qv_brevia.extra (x int)"));
    const QStringList changed = rows(*database);

    // A statement that fails in the middle of the dump rolls back the whole load, drop included.
    const QString dump = target + "/db_dump.sql";
    const QByteArray full = readFile(dump);
    QByteArray broken = full;
    // The insertion leaves the size and the closing line intact, so the dump passes validation and
    // the failure happens inside psql, after the statements ahead of the first CREATE TABLE have
    // run.
    broken.insert(full.indexOf("CREATE TABLE"), "SELECT no_such_function();\n");
    writeFile(dump, broken);
    const std::string error = backupErrorOf([&] { backup().restoreBackup(target, QString()); });
    // The text after the prefix comes from the server, so just the beginning is compared.
    EXPECT_EQ(error.rfind("There were errors, when running psql: ", 0), 0u) << error;
    EXPECT_EQ(rows(*database), changed);
    EXPECT_EQ(database->scalar("SELECT count(*) FROM qv_brevia.extra").toInt(), 0);

    // A dump cut short is refused before the database is touched.
    writeFile(dump, full.left(full.size() - 100));
    // The last 100 bytes include the closing line, while the rest is still large enough, so the
    // dump is refused as incomplete and not as too small.
    EXPECT_EQ(backupErrorOf([&] { backup().restoreBackup(target, QString()); }),
              "Source SQL data file \"db_dump.sql\" is incomplete");
    EXPECT_EQ(rows(*database), changed);

    writeFile(dump, full);
    backup().restoreBackup(target, QString());
    EXPECT_EQ(rows(*database), backedUp);
    // The table added after the backup is gone, so a restore replaces the schema and does not
    // merge into it.
    EXPECT_FALSE(database->exec("SELECT * FROM qv_brevia.extra"));
}

TEST_F(ServerBackupPostgresTest, SkippingEverythingWritesOnlyTheMetadata)
{
    const QString target = dir.filePath("backup");
    // A folder is passed although SkipFolder is set; the flag wins, and nothing of the folder
    // reaches the backup.
    backup().createBackup(target,
                          ServerBackup::BackupFlags(BackupFlag::SkipDb) | ServerBackup::BackupFlags(BackupFlag::SkipAssets)
                              | ServerBackup::BackupFlags(BackupFlag::SkipFolder),
                          dir.filePath("folder"));
    EXPECT_EQ(tree(target).keys(), QStringList{"qv-brevia-backup-metadata.json"});
    EXPECT_EQ(backup().validateMetadata(target), "none");
}

TEST_F(ServerBackupPostgresTest, VerificationNeedsTheThreeTables)
{
    // With all three tables present this must not throw; an exception here would fail the test.
    ServerBackupPSQL(settings).verifyDb();
    ASSERT_TRUE(database->exec("DROP TABLE qv_brevia.asset_files"));
    EXPECT_EQ(backupErrorOf([&] { ServerBackupPSQL(settings).verifyDb(); }),
              "SQL stucture verification failed. The data may be corrupted");
    EXPECT_EQ(backupErrorOf([&] { ServerBackupPSQL(settings).usedCompleteAssets(); })
                  .rfind("Failed to read asset information from the DB: ", 0),
              0u);
    // Cleaning works on the incomplete schema too, and removes the schema itself with the two
    // tables still in it.
    ServerBackupPSQL(settings).cleanDb();
    EXPECT_TRUE(database->column("SELECT 1 FROM pg_namespace WHERE nspname = 'qv_brevia'").isEmpty());
}

} // namespace

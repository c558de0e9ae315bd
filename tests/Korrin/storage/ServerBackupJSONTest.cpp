/*
 * Checks backup and restore of the JSON storage on plain files, without a running store. Each test
 * has a temporary directory with the store, assets and backups below it; fillStore lays out a
 * small store by hand, makeBackup backs it up, and the tests then damage, delete or restore parts
 * and compare whole directory trees. Expected failures are compared by their text through
 * backupErrorOf, and "<no error>" in a table stands for a call that succeeds. A backup can share
 * files with the live data through links, so a test that changes a shared file puts a new one in
 * its place.
 */
#include "support/ServerBackupTestSupport.h"
#include "support/LockWaitOverride.h"
#include "support/TraceCapture.h"

#include "ferrow/LockFile.h"
#include "ferrow/TemporaryDir.h"
#include "storage/BackupError.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupJSON.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

using namespace Korrin;
using namespace BackupTest;
using BackupFlag = ServerBackup::BackupFlag;
using BackupFlags = ServerBackup::BackupFlags;

namespace {

// kDocA sorts before kDocB, which the expected file list of the first test relies on.
const QString kDocA = QStringLiteral("0b3e6a52-5d0e-4a8e-9d55-6f4c1e0a7b11");
const QString kDocB = QStringLiteral("9f27c0d4-1c3b-4e55-8a7e-2d9b6c5f3e22");

// Runs one statement on an SQLite file through its own connection.
QVariant sqlite(const QString& file, const QString& sql)
{
    const QString name = QStringLiteral("backup-test-") + file;
    QVariant result;
    {
        // Qt wants every database and query object gone before removeDatabase, so they live in a
        // block of their own. The result is declared outside it, as it has to outlast the
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        // Only the first column of the first row is returned; a statement without rows, such as an
        // INSERT, gives an invalid QVariant.
        if (query.next())
            result = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Nothing is put into the store beforehand: a test calls fillStore or makeBackup, or writes the
// few files it needs.
class ServerBackupJSONTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(true);
        settings.setJsonStorageRootDir(path("store"));
        settings.setAssetDir(path("assets"));
        settings.setBackupRoot(path("backups"));
        QDir().mkpath(path("assets"));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString document(const QString& id) const { return path("store/") + id; }

    // Two complete documents (one with downloads, a metadata backup and a lock file), one without
    // its node file, a file beside them and the account database.
    void fillStore()
    {
        for (const QString& id : {kDocA, kDocB}) {
            writeFile(document(id) + "/document-info.json", QJsonDocument(QJsonObject{{"id", id}}).toJson());
            // The document's own id is in the node file, so a file restored to the wrong document
            // would show up in a comparison.
            writeFile(document(id) + "/document-nodes.json", "{\"nodes\":[],\"rootNodeId\":\"" + id.toUtf8() + "\"}");
        }
        // The backup copy and the lock belong to a complete document but must not be backed up,
        // while the downloads below must be, subdirectories included.
        writeFile(document(kDocA) + "/document-info.json.backup", "{}");
        writeFile(document(kDocA) + "/lock", "");
        writeFile(document(kDocA) + "/downloads/sub/file.bin", "downloaded");
        writeFile(path("store/incomplete/document-info.json"), "{}");
        writeFile(path("store/stray.txt"), "stray");
        // Two calls, because the helper executes one statement at a time.
        sqlite(path("store/users.db"), "CREATE TABLE users (id INTEGER, name TEXT)");
        sqlite(path("store/users.db"), "INSERT INTO users VALUES (1000, 'ada')");
    }

    ServerBackup backup() const { return ServerBackup(settings, QStringLiteral("qv-brevia"), QStringLiteral("26.4.0")); }

    // A backup written with the store above, assets left out.
    QString makeBackup()
    {
        // Fills the store itself, so a test that calls makeBackup must not call fillStore too: the
        // second CREATE TABLE would fail.
        fillStore();
        const QString target = path("backups/one");
        backup().createBackup(target, BackupFlag::SkipAssets, QString());
        return target;
    }

    Ferrow::TemporaryDir dir;
    Settings settings;
};

TEST_F(ServerBackupJSONTest, BackupHoldsCompleteDocumentsTheirDownloadsAndTheAccountDatabase)
{
    const QString target = makeBackup();
    const QMap<QString, QByteArray> files = tree(target);
    // The whole list is compared, so a lock, a backup copy, the incomplete document or the stray
    // file would fail the test by being there. It is written in sorted order, as the map returns
    // its keys.
    const QStringList expected{
        "documents/" + kDocA + "/document-info.json", "documents/" + kDocA + "/document-nodes.json",
        "documents/" + kDocA + "/downloads/sub/file.bin", "documents/" + kDocB + "/document-info.json",
        "documents/" + kDocB + "/document-nodes.json", "qv-brevia-backup-metadata.json", "users.db"};
    EXPECT_EQ(files.keys(), expected);
    EXPECT_EQ(files.value("documents/" + kDocA + "/document-nodes.json"),
              readFile(document(kDocA) + "/document-nodes.json"));
    // Read through SQLite, which shows that the copy opens as a database and holds the row, not
    // just that a file is there.
    EXPECT_EQ(sqlite(target + "/users.db", "SELECT name FROM users WHERE id = 1000").toString(), "ada");

    const QJsonObject metadata = QJsonDocument::fromJson(files.value("qv-brevia-backup-metadata.json")).object();
    EXPECT_EQ(metadata.value("db-type"), QJsonValue("json"));
    // The version is the number 1; a string "1" would not be equal here, and is refused when the
    // metadata is checked.
    EXPECT_EQ(metadata.value("version"), QJsonValue(1));
    EXPECT_EQ(metadata.keys(), (QStringList{"app", "app-version", "created", "db-type", "hostname", "version"}));
    EXPECT_EQ(backup().validateMetadata(target), "json");
}

TEST_F(ServerBackupJSONTest, RestoreIntoAnEmptyServerGivesBackEveryDocumentAndTheAccounts)
{
    const QString target = makeBackup();
    // Read after the backup ran, so it can also hold lock files that fillStore did not write, such
    // as kDocB's. They are removed from the expectation below, and removing a name that is not in
    // the map does nothing.
    const QMap<QString, QByteArray> before = tree(path("store"));
    struct stat original {};
    ::stat(QFile::encodeName(document(kDocB) + "/document-nodes.json").constData(), &original);
    QDir(path("store")).removeRecursively();

    backup().restoreBackup(target, QString());
    QMap<QString, QByteArray> after = tree(path("store"));
    QMap<QString, QByteArray> expected = before;
    // Only complete documents are backed up, without the metadata's backup copy and the lock.
    for (const QString& left : {QStringLiteral("incomplete/document-info.json"), QStringLiteral("incomplete/lock"),
                                QStringLiteral("stray.txt"), kDocA + "/document-info.json.backup", kDocA + "/lock",
                                kDocB + "/lock"})
        expected.remove(left);
    // The accounts are compared by a query further down instead of byte by byte.
    expected.remove("users.db");
    after.remove("users.db");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(sqlite(path("store/users.db"), "SELECT name FROM users WHERE id = 1000").toString(), "ada");

    struct stat restored {};
    ::stat(QFile::encodeName(document(kDocB) + "/document-nodes.json").constData(), &restored);
    // The restored file keeps the modification time of the original, down to the nanosecond.
    EXPECT_EQ(restored.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(restored.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    // A copy of its own, not a link into the backup (the deleted original's inode number may be reused).
    struct stat inBackup {};
    ASSERT_EQ(::stat(QFile::encodeName(target + "/documents/" + kDocB + "/document-nodes.json").constData(), &inBackup), 0);
    // Both files exist at the same time, so different inode numbers prove that they are separate
    // files. With a link, later writes to the store could change the backup.
    EXPECT_NE(restored.st_ino, inBackup.st_ino);
}

// A damaged backup is refused before anything of the running store is removed.
TEST_F(ServerBackupJSONTest, TruncatedBackupFailsClearlyAndLeavesTheRunningDataAsItWas)
{
    const QString target = makeBackup();
    const QString cut = target + "/documents/" + kDocB + "/document-nodes.json";
    // The full bytes of both files are kept here to repair the backup after each case.
    const QByteArray full = readFile(cut);
    const QString accounts = target + "/users.db";
    const QByteArray accountBytes = readFile(accounts);
    // The running server has moved on since the backup.
    replaceFile(document(kDocA) + "/document-nodes.json", "{\"nodes\":[],\"rootNodeId\":\"newer\"}");
    // Taken after the change above, so an older state brought in from the backup would be noticed
    // as well.
    const QMap<QString, QByteArray> running = tree(path("store"));

    // Each case damages one thing and names the start of the message it must cause. The messages
    // end in a colon because the parser's or the system's own text follows.
    const struct {
        const char* what;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        // A cut copy of the backup arrives as a new file; the backup's own file may be the store's.
        {"node file cut", [&] { replaceFile(cut, full.left(full.size() / 2)); },
         QStringLiteral("Backup document file %1 is damaged: ").arg(cut).toStdString()},
        {"node file missing", [&] { QFile::remove(cut); },
         QStringLiteral("Backup document file %1 cannot be read: ").arg(cut).toStdString()},
        {"account database cut", [&] { writeFile(accounts, accountBytes.left(accountBytes.size() - 100)); },
         QStringLiteral("Backup account database %1 is damaged: ").arg(accounts).toStdString()},
        {"metadata missing", [&] { QFile::remove(target + "/qv-brevia-backup-metadata.json"); },
         QStringLiteral("Failed to open %1/qv-brevia-backup-metadata.json for reading: ").arg(target).toStdString()},
    };
    for (const auto& c : cases) {
        c.damage();
        const std::string error = backupErrorOf([&] { backup().restoreBackup(target, QString()); });
        // rfind with position 0 looks for the message at the very start only, so this is a prefix
        // check and the detail after the colon is free to vary.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(tree(path("store")), running) << c.what;
        // Repairs the document file and the account database, so that the next case meets only its
        // own damage. The metadata file is not written back, so the case that removes it has to
        // stay last.
        writeFile(cut, full);
        writeFile(accounts, accountBytes);
    }
}

TEST_F(ServerBackupJSONTest, RestoreWithoutAccountDatabaseKeepsTheServersOne)
{
    const QString target = makeBackup();
    QFile::remove(target + "/users.db");
    // Makes the server's database differ from the one backed up: it now has ada and grace, so a
    // count of 2 shows that it was kept, where the backup's copy would have given 1.
    sqlite(path("store/users.db"), "INSERT INTO users VALUES (1001, 'grace')");
    backup().restoreBackup(target, QString());
    EXPECT_EQ(sqlite(path("store/users.db"), "SELECT COUNT(*) FROM users").toInt(), 2);
    // Apart from the account database the store directory is still cleared, so a file that is not
    // in the backup disappears.
    EXPECT_FALSE(QFileInfo::exists(path("store/stray.txt")));
}

TEST_F(ServerBackupJSONTest, StoreWithoutCompleteDocumentsGivesABackupThatCannotBeRestored)
{
    // The reverse of the incomplete document in fillStore: here the nodes exist and
    // document-info.json is missing. Either one alone is not a complete document.
    writeFile(path("store/incomplete/document-nodes.json"), "{}");
    const QString target = path("backups/empty");
    backup().createBackup(target, BackupFlag::SkipAssets, QString());
    // Creating the backup succeeds without a documents directory; it is the restore that refuses.
    EXPECT_FALSE(QFileInfo::exists(target + "/documents"));
    EXPECT_EQ(backupErrorOf([&] { backup().restoreBackup(target, QString()); }),
              QStringLiteral("DB directory \"%1/documents\" is missing").arg(target).toStdString());
}

TEST_F(ServerBackupJSONTest, AssetsAndFolderTreeAreRestoredOnlyWhenTheBackupHasThem)
{
    fillStore();
    writeFile(path("folder/notes/a.txt"), "a");
    const QString target = path("backups/folder");
    backup().createBackup(target, BackupFlags(BackupFlag::SkipAssets) | BackupFlags(BackupFlag::SkipDb), path("folder"));
    EXPECT_EQ(readFile(target + "/Brevia-folder/notes/a.txt"), "a");
    // Leaving out the documents is recorded in the metadata as the type "none", so a restore knows
    // that there is no database to expect.
    EXPECT_EQ(backup().validateMetadata(target), "none");

    // The backup has no assets directory, so this file must survive the first restore.
    writeFile(path("assets/ab/abcd"), "kept");
    // The backup shares the file with the folder tree, so a change replaces it as a new file.
    QFile::remove(path("folder/notes/a.txt"));
    writeFile(path("folder/notes/a.txt"), "changed");
    writeFile(path("folder/other.txt"), "other");
    backup().restoreBackup(target, path("folder"));
    EXPECT_EQ(readFile(path("assets/ab/abcd")), "kept");
    EXPECT_EQ(readFile(path("folder/notes/a.txt")), "a");
    // The folder tree is merged: a.txt gets its old content back, while a file that the backup
    // does not know stays.
    EXPECT_EQ(readFile(path("folder/other.txt")), "other");

    // Now the backup does have assets, and they replace the whole directory: ab/abcd, kept by the
    // first restore, is gone. The folder path is empty this time, so the folder tree is left out.
    writeFile(target + "/assets/cd/cdef", "restored");
    backup().restoreBackup(target, QString());
    EXPECT_EQ(tree(path("assets")), (QMap<QString, QByteArray>{{"cd/cdef", "restored"}}));
}

// With the documents left out the target is still prepared, so a missing directory is created.
TEST_F(ServerBackupJSONTest, SkippingTheDocumentsStillPreparesTheTarget)
{
    fillStore();
    // Several levels are missing, so the whole path has to be created and not only its last
    // directory.
    const QString target = path("backups/not/yet/there");
    backup().createBackup(target, BackupFlags(BackupFlag::SkipAssets) | BackupFlags(BackupFlag::SkipDb), QString());
    EXPECT_EQ(tree(target).keys(), QStringList{"qv-brevia-backup-metadata.json"});

    // A target with something in it is refused by default; only DeleteExisting clears it, which
    // the last check shows by the missing x.
    writeFile(path("backups/full/x"), "x");
    EXPECT_EQ(backupErrorOf([&] { backup().createBackup(path("backups/full"), BackupFlag::SkipAssets, QString()); }),
              QStringLiteral("Target directory \"%1\" is not empty").arg(path("backups/full")).toStdString());
    backup().createBackup(path("backups/full"),
                          BackupFlags(BackupFlag::SkipAssets) | BackupFlags(BackupFlag::DeleteExisting), QString());
    EXPECT_FALSE(QFileInfo::exists(path("backups/full/x")));
}

TEST_F(ServerBackupJSONTest, ConfigurationAndPathAreCheckedFirst)
{
    TestSupport::TraceCapture trace;
    EXPECT_EQ(backupErrorOf([&] { backup().createBackup(QString(), {}, QString()); }), "Backup path is empty");
    // The message is traced once even though the call fails on the empty path.
    EXPECT_EQ(trace.count("Creating a backup to "), 1);

    // Each row sets which storages are enabled, the JSON root and the format of a backup. An empty
    // format checks the configuration alone: JSON with root "r" passes that way, but fails once
    // the format is "pg_dump".
    const struct {
        bool sql, json;
        QString root, format;
        std::string message;
    } cases[] = {
        {true, true, "r", "", "Invalid server configuration, both SQL and JSON storage are enabled"},
        {false, false, "r", "", "Invalid server configuration, DB backend is not configured"},
        {false, true, "", "", "Server JSON storage configuration is missing the storage dir"},
        {true, false, "", "json", "The backup format (JSON) is not compatible with the active configuration"},
        {false, true, "r", "pg_dump", "The backup format (PSQL) is not compatible with the active configuration"},
        {false, true, "r", "", "<no error>"},
        {true, false, "", "pg_dump", "<no error>"},
    };
    for (const auto& c : cases) {
        // Works on a copy, so no case changes the fixture's settings for the next one.
        Settings s = settings;
        s.setSqlEnabled(c.sql);
        s.setJsonStorageEnabled(c.json);
        s.setJsonStorageRootDir(c.root);
        const ServerBackup b(s, "qv-brevia", "26.4.0");
        EXPECT_EQ(backupErrorOf([&] { b.validateDbConfig(c.format); }), c.message) << c.message;
    }
    Settings both = settings;
    both.setSqlEnabled(true);
    EXPECT_EQ(backupErrorOf([&] { ServerBackup(both, "qv-brevia", "26.4.0").createBackup(path("t"), {}, QString()); }),
              "Invalid server configuration, both SQL and JSON storage are enabled");
    // The configuration is checked before the target is prepared, so a refused backup leaves no
    // directory behind.
    EXPECT_FALSE(QFileInfo::exists(path("t")));
}

TEST_F(ServerBackupJSONTest, MetadataIsCheckedForApplicationFormatVersionAndData)
{
    const QString target = path("meta");
    // With this directory present the "json" cases get past the check for data; db_dump.sql is
    // never created, so the "pg_dump" case fails on exactly that.
    QDir().mkpath(target + "/documents");
    const QString file = target + "/qv-brevia-backup-metadata.json";
    const auto object = [](const QString& app, const QJsonValue& version, const QString& appVersion,
                           const QJsonValue& dbType) {
        QJsonObject o{{"app", app}, {"version", version}, {"app-version", appVersion}};
        // An undefined type leaves the key out altogether, which stands for metadata without
        // db-type; the table expects that to be accepted.
        if (!dbType.isUndefined())
            o.insert("db-type", dbType);
        return QJsonDocument(o).toJson();
    };
    // The version must be the number 1. The number 2 is reported as an empty text and the string
    // "1" is refused although it looks right. Against application version 26.4.0, a backup from
    // 26.5.0 is too new, while 26.4.0-rc1 and 26.3.9 pass.
    const struct {
        QByteArray content;
        std::string message;
    } cases[] = {
        {"[1]", "This backup is not for this application. Expected: \"qv-brevia\", got: \"\""},
        {object("other", 1, "26.4.0", "json"), "This backup is not for this application. Expected: \"qv-brevia\", got: \"other\""},
        {object("qv-brevia", 2, "26.4.0", "json"), "Expected backup file format 1, got \"\""},
        {object("qv-brevia", "1", "26.4.0", "json"), "Expected backup file format 1, got \"1\""},
        {object("qv-brevia", 1, "26.5.0", "json"), "The backup is not compatible with this version of the application"},
        {object("qv-brevia", 1, "26.4.0-rc1", "json"), "<no error>"},
        {object("qv-brevia", 1, "26.3.9", "json"), "<no error>"},
        {object("qv-brevia", 1, "26.4.0", QJsonValue::Undefined), "<no error>"},
        {object("qv-brevia", 1, "26.4.0", "none"), "<no error>"},
        {object("qv-brevia", 1, "26.4.0", "tar"), "Unsupported db-type \"tar\""},
        {object("qv-brevia", 1, "26.4.0", "pg_dump"),
         QStringLiteral("DB dump file \"%1/db_dump.sql\" is missing").arg(target).toStdString()},
        {"{\"app\":", "Failed to parse " + file.toStdString() + ": unterminated object"},
    };
    for (const auto& c : cases) {
        writeFile(file, c.content);
        EXPECT_EQ(backupErrorOf([&] { backup().validateMetadata(target); }), c.message) << c.content.constData();
    }
}

TEST_F(ServerBackupJSONTest, BackupPathIsNamedByTimeDateVersionAndApplication)
{
    const QString generated = backup().generateBackupPath();
    // The temporary path is escaped, because a dot or plus sign in it would otherwise act as part
    // of the pattern. The dots of the version are escaped for the same reason.
    const QRegularExpression form(QStringLiteral("^%1/\\d+_\\d{4}_\\d{2}_\\d{2}_26\\.4\\.0_qv-brevia_backup$")
                                      .arg(QRegularExpression::escape(path("backups"))));
    EXPECT_TRUE(form.match(generated).hasMatch()) << generated.toStdString();
    // backup() builds its object from the current settings on each call, so the change takes
    // effect at once: without a backup root the generated path is empty.
    settings.setBackupRoot(QString());
    EXPECT_EQ(backup().generateBackupPath(), QString());
}

// The lock waits its full (shortened) time before giving up.
TEST_F(ServerBackupJSONTest, DocumentLockedByAnotherWriterEndsTheBackup)
{
    TestSupport::LockWaitOverride shortWait(std::chrono::milliseconds(200));
    fillStore();
    Ferrow::LockFile held(document(kDocB) + "/lock", false);
    // Without the lock really being held, the backup would simply succeed and the next check would
    // mislead.
    ASSERT_TRUE(held.isLocked());
    EXPECT_EQ(backupErrorOf([&] { backup().createBackup(path("backups/locked"), BackupFlag::SkipAssets, QString()); }),
              QStringLiteral("Failed to lock %1/lock").arg(document(kDocB)).toStdString());
    // A backup that was broken off has no metadata file, and a restore refuses a directory without
    // one, so it cannot pass for a complete backup.
    EXPECT_FALSE(QFileInfo::exists(path("backups/locked/qv-brevia-backup-metadata.json")));
}

TEST_F(ServerBackupJSONTest, CleaningRefusesAnEmptyRoot)
{
    // To QDir an empty path means the current directory, so the refusal keeps a missing setting
    // from reaching the removal.
    settings.setJsonStorageRootDir(QString());
    EXPECT_EQ(backupErrorOf([&] { ServerBackupJSON(settings).cleanDocuments(); }), "Empty JSON storage root");
}

} // namespace

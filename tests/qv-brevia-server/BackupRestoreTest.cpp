// --backup and --restore through the program on both stores: a restore brings back the documents as
// they were at the backup; a backup of a newer version or a broken one is refused with exit code 1 and
// the data left as it was; the skip list and --backup-delete shape the backup folder; a backup taken while
// the server runs holds a change answered just before it, which the server had not written yet.
#include "RestProgramFixture.h"

#include "support/ServerBackupTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ProgramTest::Store;

class ProgramBackup : public ProgramTest::RestProgramFixture {
protected:
    QString backupPath(const char* name) const { return m_data.file(QStringLiteral("backups/") + QLatin1String(name)); }
    QString metadataOf(const QString& backup) const { return backup + QStringLiteral("/qv-brevia-backup-metadata.json"); }

    // The stored documents of the JSON store, file by file; the account database is left out.
    QMap<QString, QByteArray> storedDocuments() const
    {
        QMap<QString, QByteArray> documents;
        const QMap<QString, QByteArray> files = BackupTest::tree(TestSupport::JsonStoreServer::storeDir(m_data.path()));
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.key().endsWith(QLatin1String(".json")))
                documents.insert(it.key(), it.value());
        return documents;
    }

    // A copy of a backup folder whose metadata the edit changes.
    QString editedCopy(const QString& backup, const char* name, const std::function<void(QByteArray&)>& edit) const
    {
        const QString copy = backupPath(name);
        const QMap<QString, QByteArray> files = BackupTest::tree(backup);
        for (auto it = files.begin(); it != files.end(); ++it)
            BackupTest::writeFile(copy + QLatin1Char('/') + it.key(), it.value());
        QByteArray metadata = BackupTest::readFile(metadataOf(copy));
        edit(metadata);
        BackupTest::writeFile(metadataOf(copy), metadata);
        return copy;
    }
};

TEST_P(ProgramBackup, ARestoreBringsBackTheDocumentsOfTheBackupAndRefusesNewerOrBrokenBackups)
{
    const QByteArray id = seedDocument();
    addNodeThroughProgram(id, "before");
    const QString backup = backupPath("first");
    const ProgramTest::Outcome made = runCommand({QStringLiteral("--backup"), QStringLiteral("--backup-path"), backup});
    ASSERT_EQ(made.exitCode, 0) << made.logText().toStdString();
    EXPECT_GE(made.count(QStringLiteral("Creating a backup to ") + backup), 1);
    ASSERT_TRUE(QFileInfo::exists(metadataOf(backup)));
    const QMap<QString, QByteArray> atBackup = GetParam() == Store::Json ? storedDocuments() : QMap<QString, QByteArray>();

    addNodeThroughProgram(id, "after");
    const QMap<QString, QByteArray> changed = GetParam() == Store::Json ? storedDocuments() : QMap<QString, QByteArray>();

    // A backup of a newer application version, and one whose metadata was cut short.
    const QString newer = editedCopy(backup, "newer", [](QByteArray& metadata) {
        QJsonObject object = QJsonDocument::fromJson(metadata).object();
        object.insert(QStringLiteral("app-version"), QStringLiteral("26.5.0"));
        metadata = QJsonDocument(object).toJson();
    });
    const QString truncated = editedCopy(backup, "truncated", [](QByteArray& metadata) { metadata.truncate(metadata.size() / 2); });
    const ProgramTest::Outcome refusedNewer = runCommand({QStringLiteral("--restore"), QStringLiteral("--backup-path"), newer});
    EXPECT_EQ(refusedNewer.exitCode, 1);
    EXPECT_GE(refusedNewer.count(QStringLiteral("E BreviaBackup::restoreBackup # Could not restore backup from ") + newer +
                                 QStringLiteral(": The backup is not compatible with this version of the application")), 1)
        << refusedNewer.logText().toStdString();
    const ProgramTest::Outcome refusedTruncated =
        runCommand({QStringLiteral("--restore"), QStringLiteral("--backup-path"), truncated});
    EXPECT_EQ(refusedTruncated.exitCode, 1);
    EXPECT_GE(refusedTruncated.count(QStringLiteral("Could not restore backup from ") + truncated), 1)
        << refusedTruncated.logText().toStdString();
    if (GetParam() == Store::Json) {
        EXPECT_EQ(storedDocuments(), changed);
    }
    EXPECT_EQ(childNamesThroughProgram(id), QStringList({QStringLiteral("after"), QStringLiteral("before")}));

    const ProgramTest::Outcome restored = runCommand({QStringLiteral("--restore"), QStringLiteral("--backup-path"), backup});
    ASSERT_EQ(restored.exitCode, 0) << restored.logText().toStdString();
    if (GetParam() == Store::Json) {
        EXPECT_EQ(storedDocuments(), atBackup);
    }
    EXPECT_EQ(childNamesThroughProgram(id), QStringList({QStringLiteral("before")}));
}

TEST_P(ProgramBackup, TheSkipListAndDeleteFirstShapeTheBackupFolder)
{
    seedDocument();
    const QString backup = backupPath("shaped");
    ASSERT_EQ(runCommand({QStringLiteral("--backup"), QStringLiteral("--backup-path"), backup}).exitCode, 0);
    const QStringList full = BackupTest::tree(backup).keys();

    // A folder that holds something is refused without --backup-delete.
    const ProgramTest::Outcome refused = runCommand({QStringLiteral("--backup"), QStringLiteral("--backup-path"), backup});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_GE(refused.count(QStringLiteral("E BreviaBackup::createBackup # Could not create backup: ")), 1)
        << refused.logText().toStdString();

    const ProgramTest::Outcome skipped = runCommand({QStringLiteral("--backup"), QStringLiteral("--backup-path"), backup,
                                                     QStringLiteral("--backup-skip"), QStringLiteral("db,assets"),
                                                     QStringLiteral("--backup-delete")});
    ASSERT_EQ(skipped.exitCode, 0) << skipped.logText().toStdString();
    // Only the metadata is left, and it says the database part is missing.
    EXPECT_GT(full.size(), 1) << full.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(BackupTest::tree(backup).keys(), QStringList({QStringLiteral("qv-brevia-backup-metadata.json")}));
    const QJsonObject metadata = QJsonDocument::fromJson(BackupTest::readFile(metadataOf(backup))).object();
    EXPECT_EQ(metadata.value(QStringLiteral("db-type")).toString(), QStringLiteral("none"));
    EXPECT_EQ(metadata.value(QStringLiteral("app")).toString(), QStringLiteral("qv-brevia"));
    EXPECT_EQ(metadata.value(QStringLiteral("app-version")).toString(), QStringLiteral("26.4.0"));

    // Without a path the backup goes to a new folder under backup/root.
    const ProgramTest::Outcome generated = runCommand({QStringLiteral("--backup")});
    ASSERT_EQ(generated.exitCode, 0) << generated.logText().toStdString();
    const QStringList folders =
        QDir(m_data.file(QStringLiteral("backups"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(folders.size(), 2) << folders.join(QLatin1Char(' ')).toStdString();
}

TEST_P(ProgramBackup, ABackupWhileTheServerRunsHoldsAChangeAnsweredJustBeforeIt)
{
    const QByteArray id = seedDocument();
    writeRestConfig();
    auto program = startRestProgram();
    ASSERT_TRUE(program);
    const QString backup = backupPath("running");
    {
        TestSupport::TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        client.addNode("answered-just-before");
        ASSERT_TRUE(client.flush());
        // The run's own log folder stays: the server still writes into it.
        const ProgramTest::Outcome made = ProgramTest::runProgram(
            {QStringLiteral("--server-config"), m_data.configPath(), QStringLiteral("--backup"),
             QStringLiteral("--backup-path"), backup},
            ProgramTest::baseEnvironment(), m_data.logFolder());
        ASSERT_EQ(made.exitCode, 0) << made.logText().toStdString();
        EXPECT_GE(made.count(QStringLiteral("The running server has written its documents")), 1)
            << made.logText().toStdString();
    }
    // Killed, the server writes nothing more: what the restore brings back came from the backup.
    program->signal(SIGKILL);
    program->finish();
    const ProgramTest::Outcome restored = runCommand({QStringLiteral("--restore"), QStringLiteral("--backup-path"), backup});
    ASSERT_EQ(restored.exitCode, 0) << restored.logText().toStdString();
    // Read back on the plain configuration, on which the program logs its completed start.
    ASSERT_TRUE(m_data.writeConfig(settings()));
    EXPECT_EQ(childNamesThroughProgram(id), QStringList({QStringLiteral("answered-just-before")}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramBackup, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

} // namespace

/*
 * Moves a JSON document store between its root directory and a backup directory, in both
 * directions. A dump handles the document directories in parallel, each job with its own counts
 * that are joined at the end, and takes the account database separately as one SQLite copy. For a
 * restore, the validate methods only read the backup, so they belong before cleanDocuments(),
 * which empties the store and has to come before the load methods. A missing account database is
 * no failure in either direction.
 */
#include "storage/ServerBackupJSON.h"

#include "storage/BackupError.h"
#include "storage/ParallelJobs_p.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupSync_p.h"
#include "storage/SqliteOnlineBackup_p.h"
#include "documents/json/JSONDocumentFiles.h"

#include "ferrow/LockFile.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>


namespace Korrin {

namespace {

// The same name is used in the store root and in a backup, as accountsFilename() serves both.
constexpr char kAccountsFile[] = "users.db";

constexpr QDir::Filters kDirectories = QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// dumpDocuments() tests the two entries by index, so a change to this list has to be carried over
// there.
QStringList requiredFiles(const QString& directory)
{
    return {JSONDocumentFiles::metadataFilename(directory), JSONDocumentFiles::nodedataFilename(directory)};
}

bool isAccountsFile(const QString& name)
{
    // The database with its journal or write-ahead files.
    const QString accounts = QString::fromLatin1(kAccountsFile);
    // "users.db-wal" and "users.db-journal" match, while "users.db.old" does not and is removed by
    // cleanDocuments().
    return name == accounts || name.startsWith(accounts + QLatin1Char('-'));
}

} // namespace

ServerBackupJSON::ServerBackupJSON(const Settings& settings) : m_settings(settings) {}

QString ServerBackupJSON::root() const
{
    return m_settings.jsonStorageRootDir();
}

QString ServerBackupJSON::documentsDirname(const QString& path)
{
    return path + QStringLiteral("/documents");
}

QString ServerBackupJSON::accountsFilename(const QString& path)
{
    return path + QLatin1Char('/') + QString::fromLatin1(kAccountsFile);
}

void ServerBackupJSON::dumpDocuments(const QString& target) const
{
    // The list is taken once, so a document directory created after this point is not part of the
    // dump.
    const QFileInfoList directories = QDir(root()).entryInfoList(kDirectories, QDir::Unsorted);
    // Documents are copied on several threads, each under its own document's lock.
    Locking::Mutex statsMutex;
    ServerBackup::SyncStats stats;
    forEachInParallel(int(directories.size()), [&](int i) {
        // Counted without locking and added to the total once, so the jobs share the mutex only
        // for the additions at the end.
        ServerBackup::SyncStats own;
        const QFileInfo& directory = directories[i];
        const QString source = directory.absoluteFilePath();
        const QString copy = target + QLatin1Char('/') + directory.fileName();
        {
            Ferrow::LockFile lock(JSONDocumentFiles::lockFilename(source), true);
            if (!lock.isLocked())
                throw BackupError(QStringLiteral("Failed to lock %1/lock").arg(source));
            const QStringList files = requiredFiles(source);
            // Ends the job of this one document: a directory that lacks either file is skipped
            // without an error, and nothing is created for it in the backup.
            if (!QFileInfo::exists(files[0]) || !QFileInfo::exists(files[1]))
                return;
            if (!QDir().mkpath(copy))
                throw BackupError(QStringLiteral("Failed to create %1").arg(copy));
            // Every writer of these two files (the store, migrations) renames a new file over the old
            // one and never writes into it, so a link taken under the lock keeps what it holds now,
            // as a copy would; a link that the file system refuses becomes a copy.
            for (const QString& file : files) {
                const QFileInfo info(file);
                linkOrCopy(info, copy + QLatin1Char('/') + info.fileName(), true, &own);
            }
        }
        // The document's lock is already released here, so copying large downloads does not hold
        // up others who need it. The empty flags ask for no hard links.
        const QString downloads = source + QStringLiteral("/downloads");
        if (QFileInfo::exists(downloads))
            ServerBackup::syncDirectoryRecursively(downloads, copy + QStringLiteral("/downloads"), {}, &own);
        const Locking::ScopedLock lock(statsMutex);
        stats.copiedFiles += own.copiedFiles;
        stats.copiedBytes += own.copiedBytes;
        stats.hardLinks += own.hardLinks;
        stats.linkedBytes += own.linkedBytes;
    });
    Ferrow::Trace::info("Finished exporting documents from \"%s\" to to \"%s\"",
                        QFileInfo(root()).absoluteFilePath().toUtf8().constData(), target.toUtf8().constData());
    stats.print();
}

void ServerBackupJSON::dumpAccounts(const QString& path) const
{
    const QString source = accountsFilename(root());
    if (!QFileInfo::exists(source))
        return;
    // The result is empty on success and otherwise holds the error text.
    if (const auto error = copySqliteDatabase(source, accountsFilename(path)))
        throw BackupError(QStringLiteral("Failed to back up the account database %1: %2").arg(source, *error));
}

void ServerBackupJSON::validateDocuments(const QString& source) const
{
    const QFileInfoList directories = QDir(source).entryInfoList(kDirectories, QDir::Unsorted);
    for (const QFileInfo& directory : directories) {
        // Stricter than the dump: a directory that lacks one of the two files fails at open(),
        // since dumpDocuments() leaves such directories out.
        for (const QString& file : requiredFiles(directory.absoluteFilePath())) {
            QFile input(file);
            if (!input.open(QIODevice::ReadOnly))
                throw BackupError(QStringLiteral("Backup document file %1 cannot be read: %2").arg(file, input.errorString()));
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &error);
            // An empty file does not parse, and a file holding just [] parses but is no object;
            // both are refused.
            if (error.error != QJsonParseError::NoError || !document.isObject())
                throw BackupError(QStringLiteral("Backup document file %1 is damaged: %2").arg(file, error.errorString()));
        }
    }
}

void ServerBackupJSON::validateAccounts(const QString& path) const
{
    const QString file = accountsFilename(path);
    if (!QFileInfo::exists(file))
        return;
    if (const auto error = checkSqliteDatabase(file))
        throw BackupError(QStringLiteral("Backup account database %1 is damaged: %2").arg(file, *error));
}

void ServerBackupJSON::cleanDocuments() const
{
    const QString directory = root();
    // QDir takes an empty path as the current directory, so without this check the loop below
    // would empty the working directory of the process.
    if (directory.isEmpty())
        throw BackupError(QStringLiteral("Empty JSON storage root"));
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (isAccountsFile(entry.fileName()))
            continue;
        // isDir() follows links, so a link to a directory is told apart and removed as a link,
        // which leaves its target untouched.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        // Stops at the first entry that cannot be removed; those before it are already gone.
        if (!removed)
            throw BackupError(QStringLiteral("Failed to remove \"%1\"").arg(entry.absoluteFilePath()));
    }
    // A root that does not exist yet gives an empty listing above and is created here.
    if (!QDir().mkpath(directory))
        throw BackupError(QStringLiteral("Could not create target directory \"%1\"").arg(directory));
}

void ServerBackupJSON::loadDocuments(const QString& source) const
{
    // Without the hard-link flag the store gets files of its own, so later changes to them do not
    // reach the backup.
    ServerBackup::syncDirectoryRecursively(source, root(), {});
}

void ServerBackupJSON::loadAccounts(const QString& path) const
{
    const QString source = accountsFilename(path);
    // A backup without accounts leaves the store's own database in use, which is why
    // cleanDocuments() spares it.
    if (!QFileInfo::exists(source))
        return;
    if (const auto error = copySqliteDatabase(source, accountsFilename(root())))
        throw BackupError(QStringLiteral("Failed to restore the account database %1: %2").arg(source, *error));
}

} // namespace Korrin

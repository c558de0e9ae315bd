// Directory mirroring of the server backup: preparing targets, hard links with a copying fallback
// that keeps file times, and the asset files of a set of hashes.
#include "storage/BackupError.h"
#include "storage/ServerBackup.h"
#include "storage/ParallelJobs_p.h"
#include "storage/ServerBackupSync_p.h"

#include "ferrow/Trace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korrin {

namespace {

// Documents are linked on several threads, so the first failure is claimed atomically.
std::atomic<bool> s_printHardLinkWarnings{true};

constexpr int kSyncThreads = 64;

constexpr QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

const char* errorText()
{
    return std::strerror(errno);
}

bool makeHardLink(const QString& source, const QString& target)
{
    if (::link(encoded(source).constData(), encoded(target).constData()) == 0)
        return true;
    const char* reason = errorText();
    if (s_printHardLinkWarnings.exchange(false)) {
        Ferrow::Trace::warning("Failed to create hard-link from %s to %s: %s", source.toUtf8().constData(),
                               target.toUtf8().constData(), reason);
        Ferrow::Trace::warning("Copying the file instead. Subsequent hard-linking errors won't be logged");
    }
    return false;
}

void syncDirectoryRecursivelyImpl(const QString& source, const QString& target, ServerBackup::SyncFlags flags,
                                  ServerBackup::SyncStats* stats)
{
    const QDir targetDir(target);
    const QFileInfoList entries = QDir(source).entryInfoList(kAllEntries, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString targetName = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            if (!targetDir.exists(entry.fileName()) && !QDir().mkdir(targetName))
                throw BackupError(QStringLiteral("Failed to create target directory \"%1\"").arg(targetName));
            syncDirectoryRecursivelyImpl(entry.absoluteFilePath(), targetName, flags, stats);
            continue;
        }
        if (flags.testFlag(ServerBackup::SyncFlag::Overwrite) && targetDir.exists(entry.fileName()))
            QFile::remove(targetName);
        linkOrCopy(entry, targetName, flags.testFlag(ServerBackup::SyncFlag::HardLink), stats);
    }
}

// The store's relative path of an asset file without suffix: "ab/abcdef...".
QString assetRelativePath(const QByteArray& hash)
{
    const QString hex = QString::fromLatin1(hash.toHex());
    return hex.left(2) + QLatin1Char('/') + hex;
}

// The rest of the file from the current offsets, for file systems without in-kernel copies.
bool copyByReading(int in, int out)
{
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR)
                return false;
            done += w > 0 ? w : 0;
        }
    }
}

// Writes one file or directory to disk. A file with other links is left to where it lives: the JSON
// store and the asset store write their files to disk before they name them.
void syncOne(const QString& path, bool directoryOnly)
{
    struct stat status {};
    // Most files of a backup are such links, so the file is looked at before it is opened.
    if (!directoryOnly && ::lstat(encoded(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_nlink > 1)
        return;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | (directoryOnly ? O_DIRECTORY : 0));
    bool synced = fd >= 0 && ::fstat(fd, &status) == 0;
    if (synced && (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1)))
        synced = ::fsync(fd) == 0;
    const QString reason = QString::fromUtf8(errorText());
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw BackupError(QStringLiteral("Failed to write %1 to disk: %2").arg(path, reason));
}

double megabytes(uint64_t bytes)
{
    return double(bytes) / 1024.0 / 1024.0;
}

} // namespace

void linkOrCopy(const QFileInfo& source, const QString& target, bool hardLink, ServerBackup::SyncStats* stats)
{
    const uint64_t size = uint64_t(source.size());
    if (hardLink && makeHardLink(source.absoluteFilePath(), target)) {
        if (stats) {
            ++stats->hardLinks;
            stats->linkedBytes += size;
        }
        return;
    }
    ServerBackup::copy(source.absoluteFilePath(), target);
    if (stats) {
        ++stats->copiedFiles;
        stats->copiedBytes += size;
    }
}

void ServerBackup::SyncStats::print() const
{
    Ferrow::Trace::info("Copied %d files (%.1f MB)", copiedFiles, megabytes(copiedBytes));
    Ferrow::Trace::info("Created %d hard-links (saved %.1f MB)", hardLinks, megabytes(linkedBytes));
}

void ServerBackup::clearPath(const QString& directory, bool removeExisting)
{
    const QFileInfoList entries = QDir(directory).entryInfoList(kAllEntries, QDir::Unsorted);
    if (!removeExisting && !entries.isEmpty())
        throw BackupError(QStringLiteral("Target directory \"%1\" is not empty").arg(directory));
    for (const QFileInfo& entry : entries) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        if (!removed)
            throw BackupError(QStringLiteral("Failed to remove \"%1\"").arg(entry.absoluteFilePath()));
    }
    QDir().mkpath(directory);
    if (!QFileInfo(directory).isDir())
        throw BackupError(QStringLiteral("Could not create target directory \"%1\"").arg(directory));
}

void ServerBackup::copy(const QString& source, const QString& target)
{
    // The times are read before the copy, whose read of the source may move its access time.
    struct stat status {};
    const int in = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::fstat(in, &status) != 0) {
        const QString reason = QString::fromUtf8(errorText());
        if (in >= 0)
            ::close(in);
        throw BackupError(QStringLiteral("Failed to copy %1 to %2: %3").arg(source, target, reason));
    }
    // A new file of its own (an existing one is not replaced), with the source's mode and times.
    // It is not synced here: a backup or restore syncs its file system once when all is copied.
    const int out = ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
    bool copied = out >= 0;
    for (off_t left = status.st_size; copied && left > 0;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0 || errno == EINTR) // a source shorter than its size said ends the copy
            break;
        copied = (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copyByReading(in, out);
        break;
    }
    copied = copied && ::fchmod(out, status.st_mode & 07777) == 0;
    int error = copied ? 0 : errno;
    ::close(in);
    if (copied) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(out, times) != 0)
            Ferrow::Trace::warning("Failed to set file timestamps to %s: %s", target.toUtf8().constData(), errorText());
    }
    if (out >= 0 && ::close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (!copied) {
        if (out >= 0)
            ::unlink(encoded(target).constData());
        throw BackupError(
            QStringLiteral("Failed to copy %1 to %2: %3").arg(source, target, QString::fromUtf8(std::strerror(error))));
    }
}

void ServerBackup::syncFileSystemOf(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const QString reason = QString::fromUtf8(errorText());
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw BackupError(QStringLiteral("Failed to write %1 to disk: %2").arg(path, reason));
}

void ServerBackup::syncTreeToDisk(const QString& path)
{
    QStringList entries;
    QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    entries.append(path);
    const QString parent = QFileInfo(path).absolutePath();
    // Each sync waits on the disk alone, so many run at once (the file system commits waiting syncs
    // together); the caller marks the backup complete after.
    forEachInParallel(int(entries.size()), [&](int i) { syncOne(entries[i], false); }, kSyncThreads);
    syncOne(parent, true);
}

void ServerBackup::syncDirectoryRecursively(const QString& source, const QString& target, SyncFlags flags,
                                            SyncStats* stats)
{
    if (!QDir().mkpath(target))
        throw BackupError(QStringLiteral("Failed to create target directory \"%1\"").arg(target));
    syncDirectoryRecursivelyImpl(source, target, flags, stats);
}

void ServerBackup::syncAssets(const QString& source, const QString& target, const QSet<QByteArray>& hashes)
{
    Ferrow::Trace::info("Syncing %d asset files from \"%s\" to \"%s\"", int(hashes.size()),
                        source.toUtf8().constData(), target.toUtf8().constData());
    SyncStats stats;
    // Each two-digit folder is listed once and kept: listing it again for every hash costs the square
    // of the files in a folder.
    QHash<QString, QFileInfoList> listings;
    for (const QByteArray& hash : hashes) {
        const QFileInfo relative(assetRelativePath(hash));
        auto listing = listings.find(relative.path());
        if (listing == listings.end())
            listing = listings.insert(relative.path(),
                                      QDir(source + QLatin1Char('/') + relative.path())
                                          .entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted));
        // The first file of the listing named by the hash, with or without a suffix.
        const auto found = std::find_if(listing->cbegin(), listing->cend(), [&](const QFileInfo& file) {
            return file.fileName().startsWith(relative.fileName(), Qt::CaseInsensitive);
        });
        if (found == listing->cend()) {
            Ferrow::Trace::warning("Asset \"%s\" not found or not ready", hash.toHex().left(12).constData());
            continue;
        }
        const QFileInfo& match = *found;
        const QString targetFolder = target + QLatin1Char('/') + match.dir().dirName();
        if (!QDir().mkpath(targetFolder))
            throw BackupError(QStringLiteral("Failed to create target directory \"%1\"").arg(targetFolder));
        linkOrCopy(match, targetFolder + QLatin1Char('/') + match.fileName(), true, &stats);
    }
    stats.print();
}

} // namespace Korrin

#pragma once

#include "config/Settings.h"

#include "ferrow/FlagsT.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>

namespace Korrin {

// Writes a backup of a whole server into one directory (asset files, a PostgreSQL dump or the JSON
// documents with the account database, the folder tree, a metadata file) and restores one. Runs as a
// one-shot command on the caller's thread; every failure is a BackupError with the message to log.
class ServerBackup {
public:
    enum class BackupFlag : uint32_t { SkipDb = 1, SkipAssets = 2, DeleteExisting = 4, SkipFolder = 8 };
    using BackupFlags = Ferrow::FlagsT<BackupFlag, uint32_t>;

    enum class SyncFlag : uint32_t { HardLink = 1, Overwrite = 2 };
    using SyncFlags = Ferrow::FlagsT<SyncFlag, uint32_t>;

    // What a mirroring did; the caller starts it at zero.
    struct SyncStats {
        int32_t copiedFiles = 0;
        uint64_t copiedBytes = 0;
        int32_t hardLinks = 0;
        uint64_t linkedBytes = 0;
        void print() const;
    };

    ServerBackup(const Settings& settings, const QString& app, const QString& appVersion);

    // A new directory name under the backup root; empty when no root is configured.
    QString generateBackupPath() const;
    void createBackup(const QString& path, BackupFlags flags, const QString& breviaFolder);
    void restoreBackup(const QString& path, const QString& breviaFolder);

    // The backup's "db-type" after checking that the backup belongs to this application and version.
    QString validateMetadata(const QString& path) const;
    void writeMetadata(const QString& path, const QString& dbType) const;
    QString metadataFile(const QString& path) const;
    // Checks that the configured storage fits the backup format ("json", "pg_dump" or empty).
    void validateDbConfig(const QString& format) const;
    static void checkAssetDirIsReadable(const QString& directory);
    static QString assetDirname(const QString& path);
    static QString breviaFolderDirname(const QString& path);

    // Empties a target directory (or refuses a non-empty one) and creates it.
    static void clearPath(const QString& directory, bool removeExisting);
    // Copies one file to a new one, keeping its mode and its access and modification times; the
    // copy is not synced (see syncFileSystemOf).
    static void copy(const QString& source, const QString& target);
    // Writes everything written to the file system that holds the path to disk.
    static void syncFileSystemOf(const QString& path);
    // Writes the tree below the path to disk: every file it alone holds (files linked from elsewhere
    // are synced where they live) and every directory, so its own entries last; then the path's own
    // entry. Other writes to the same file system are not waited for.
    static void syncTreeToDisk(const QString& path);
    // Mirrors a tree into a target directory, hard-linking files where the flags ask for it.
    static void syncDirectoryRecursively(const QString& source, const QString& target, SyncFlags flags,
                                         SyncStats* stats = nullptr);
    // Hard-links (or copies) the files of the given assets into the same layout under target.
    static void syncAssets(const QString& source, const QString& target, const QSet<QByteArray>& hashes);

private:
    Settings m_settings;
    QString m_app;
    QString m_appVersion;
};

} // namespace Korrin

#include "storage/ServerBackup.h"

#include "storage/BackupError.h"
#include "storage/ServerBackupJSON.h"
#include "storage/ServerBackupPSQL.h"

#include "core/QuadrelleRoot.h"
#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSysInfo>

namespace Korrin {

namespace {

constexpr int kBackupFormat = 1;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QString cutAtDash(const QString& version)
{
    return version.section(QLatin1Char('-'), 0, 0);
}

} // namespace

ServerBackup::ServerBackup(const Settings& settings, const QString& app, const QString& appVersion)
    : m_settings(settings), m_app(app), m_appVersion(appVersion)
{
    setupQuadrelleSearchPath();
}

QString ServerBackup::generateBackupPath() const
{
    const QString root = m_settings.backupRoot();
    if (root.isEmpty())
        return {};
    const QDate today = QDate::currentDate();
    return QStringLiteral("%7/%1_%2_%3_%4_%5_%6_backup")
        .arg(QDateTime::currentSecsSinceEpoch())
        .arg(today.year())
        .arg(today.month(), 2, 10, QLatin1Char('0'))
        .arg(today.day(), 2, 10, QLatin1Char('0'))
        .arg(m_appVersion, m_app, root);
}

QString ServerBackup::metadataFile(const QString& path) const
{
    return QStringLiteral("%1/%2-backup-metadata.json").arg(path, m_app);
}

QString ServerBackup::assetDirname(const QString& path)
{
    return path + QStringLiteral("/assets");
}

QString ServerBackup::breviaFolderDirname(const QString& path)
{
    return path + QStringLiteral("/Brevia-folder");
}

void ServerBackup::validateDbConfig(const QString& format) const
{
    const bool sql = m_settings.isSqlEnabled();
    const bool json = m_settings.isJsonStorageEnabled();
    if (sql && json)
        throw BackupError(QStringLiteral("Invalid server configuration, both SQL and JSON storage are enabled"));
    if (!sql && !json)
        throw BackupError(QStringLiteral("Invalid server configuration, DB backend is not configured"));
    if (json && m_settings.jsonStorageRootDir().isEmpty())
        throw BackupError(QStringLiteral("Server JSON storage configuration is missing the storage dir"));
    if (format == QLatin1String("json") && !json)
        throw BackupError(QStringLiteral("The backup format (JSON) is not compatible with the active configuration"));
    if (format == QLatin1String("pg_dump") && !sql)
        throw BackupError(QStringLiteral("The backup format (PSQL) is not compatible with the active configuration"));
}

void ServerBackup::checkAssetDirIsReadable(const QString& directory)
{
    const QFileInfo info(directory);
    if (!info.exists() || !info.isDir())
        throw BackupError(QStringLiteral("Asset directory \"%1\" does not exist or cannot be read").arg(directory));
    if (!info.isReadable())
        throw BackupError(QStringLiteral("Asset directory \"%1\" is not readable").arg(directory));
}

void ServerBackup::createBackup(const QString& path, BackupFlags flags, const QString& breviaFolder)
{
    Ferrow::Trace::info("Creating a backup to %s", utf8(path).constData());
    if (path.isEmpty())
        throw BackupError(QStringLiteral("Backup path is empty"));
    const QString assetDir = m_settings.assetDir();
    validateDbConfig(QString());

    QString dbType = QStringLiteral("none");
    QSet<QByteArray> usedAssets;
    const bool deleteExisting = flags.testFlag(BackupFlag::DeleteExisting);
    if (m_settings.isJsonStorageEnabled()) {
        const QString root = m_settings.jsonStorageRootDir();
        if (!flags.testFlag(BackupFlag::SkipAssets))
            usedAssets = ServerBackupJSON::usedAssets(root);
        if (!usedAssets.isEmpty())
            checkAssetDirIsReadable(assetDir);
        // The target is prepared whether or not the documents are written.
        clearPath(path, deleteExisting);
        if (!flags.testFlag(BackupFlag::SkipDb)) {
            ServerBackupJSON json(m_settings);
            json.dumpDocuments(ServerBackupJSON::documentsDirname(path));
            json.dumpAccounts(path);
            dbType = QStringLiteral("json");
        }
    } else {
        ServerBackupPSQL psql(m_settings);
        if (!flags.testFlag(BackupFlag::SkipAssets))
            usedAssets = psql.usedCompleteAssets();
        if (!usedAssets.isEmpty())
            checkAssetDirIsReadable(assetDir);
        clearPath(path, deleteExisting);
        if (!flags.testFlag(BackupFlag::SkipDb)) {
            psql.dumpDb(ServerBackupPSQL::sqlFilename(path));
            dbType = QStringLiteral("pg_dump");
        }
    }

    if (!usedAssets.isEmpty())
        syncAssets(assetDir, assetDirname(path), usedAssets);

    if (!flags.testFlag(BackupFlag::SkipFolder) && !breviaFolder.isEmpty()) {
        const QString target = breviaFolderDirname(path);
        Ferrow::Trace::info("Syncing Brevia-folder from \"%s\" to \"%s\"", utf8(breviaFolder).constData(),
                            utf8(target).constData());
        SyncStats stats;
        syncDirectoryRecursively(breviaFolder, target, SyncFlag::HardLink, &stats);
        stats.print();
    }

    // Everything copied reaches the disk before the metadata marks the backup complete.
    syncTreeToDisk(path);
    writeMetadata(path, dbType);
    Ferrow::Trace::info("Brevia backup done");
}

void ServerBackup::writeMetadata(const QString& path, const QString& dbType) const
{
    const QJsonObject metadata{
        {QStringLiteral("app"), m_app},
        {QStringLiteral("app-version"), m_appVersion},
        {QStringLiteral("version"), kBackupFormat},
        {QStringLiteral("created"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {QStringLiteral("hostname"), QSysInfo::machineHostName()},
        {QStringLiteral("db-type"), dbType},
    };
    const QByteArray bytes = QJsonDocument(metadata).toJson(QJsonDocument::Indented);
    const QString fileName = metadataFile(path);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw BackupError(QStringLiteral("Failed to open %1 for writing: %2").arg(fileName, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw BackupError(QStringLiteral("Failed to write to %1: %2").arg(fileName, file.errorString()));
}

QString ServerBackup::validateMetadata(const QString& path) const
{
    const QString fileName = metadataFile(path);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw BackupError(QStringLiteral("Failed to open %1 for reading: %2").arg(fileName, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw BackupError(QStringLiteral("Failed to parse %1: %2").arg(fileName, error.errorString()));
    const QJsonObject metadata = document.object();

    const QString app = metadata.value(QStringLiteral("app")).toString();
    if (!metadata.value(QStringLiteral("app")).isString() || app != m_app)
        throw BackupError(
            QStringLiteral("This backup is not for this application. Expected: \"%1\", got: \"%2\"").arg(m_app, app));
    const QJsonValue version = metadata.value(QStringLiteral("version"));
    if (version.toInt(0) != kBackupFormat || !version.isDouble())
        throw BackupError(QStringLiteral("Expected backup file format %1, got \"%2\"")
                              .arg(kBackupFormat)
                              .arg(version.toString()));
    const Ferrow::VersionString backupVersion(cutAtDash(metadata.value(QStringLiteral("app-version")).toString()));
    if (backupVersion > Ferrow::VersionString(cutAtDash(m_appVersion)))
        throw BackupError(QStringLiteral("The backup is not compatible with this version of the application"));

    const QString dbType = metadata.value(QStringLiteral("db-type")).toString();
    if (dbType == QLatin1String("pg_dump")) {
        const QFileInfo dump(ServerBackupPSQL::sqlFilename(path));
        if (!dump.exists())
            throw BackupError(QStringLiteral("DB dump file \"%1\" is missing").arg(dump.absoluteFilePath()));
    } else if (dbType == QLatin1String("json")) {
        const QFileInfo documents(ServerBackupJSON::documentsDirname(path));
        if (!documents.isDir())
            throw BackupError(QStringLiteral("DB directory \"%1\" is missing").arg(documents.absoluteFilePath()));
    } else if (dbType != QLatin1String("none") && !dbType.isEmpty()) {
        throw BackupError(QStringLiteral("Unsupported db-type \"%1\"").arg(dbType));
    }
    return dbType;
}

void ServerBackup::restoreBackup(const QString& path, const QString& breviaFolder)
{
    Ferrow::Trace::info("Restoring a backup from %s", utf8(path).constData());
    const QString dbType = validateMetadata(path);

    if (dbType == QLatin1String("pg_dump")) {
        ServerBackupPSQL psql(m_settings);
        const QFileInfo dump(ServerBackupPSQL::sqlFilename(path));
        psql.validateDbDump(dump);
        validateDbConfig(dbType);
        // The old schema is dropped inside the load's transaction, so a dump that fails to load
        // leaves the running data in place.
        psql.replaceDb(dump.absoluteFilePath());
        psql.verifyDb();
        Ferrow::Trace::info("Applied server SQL data from \"%s\"", utf8(dump.absoluteFilePath()).constData());
    } else if (dbType == QLatin1String("json")) {
        ServerBackupJSON json(m_settings);
        validateDbConfig(dbType);
        const QString documents = ServerBackupJSON::documentsDirname(path);
        // Everything is checked before anything of the running store is removed.
        json.validateDocuments(documents);
        json.validateAccounts(path);
        json.cleanDocuments();
        json.loadDocuments(documents);
        json.loadAccounts(path);
        Ferrow::Trace::info("Loaded JSON documents from \"%s\"", utf8(documents).constData());
    }

    const QFileInfo assets(assetDirname(path));
    if (assets.isDir()) {
        const QString assetDir = m_settings.assetDir();
        clearPath(assetDir, true);
        Ferrow::Trace::info("Syncing assets from \"%s\" to \"%s\"", utf8(assets.absoluteFilePath()).constData(),
                            utf8(assetDir).constData());
        SyncStats stats;
        syncDirectoryRecursively(assets.absoluteFilePath(), assetDir, SyncFlag::HardLink, &stats);
        stats.print();
    }

    const QFileInfo folder(breviaFolderDirname(path));
    if (!breviaFolder.isEmpty() && folder.isDir()) {
        Ferrow::Trace::info("Syncing Brevia-folder from \"%s\" to \"%s\"", utf8(folder.absoluteFilePath()).constData(),
                            utf8(breviaFolder).constData());
        SyncStats stats;
        syncDirectoryRecursively(folder.absoluteFilePath(), breviaFolder,
                                 SyncFlags(SyncFlag::HardLink) | SyncFlags(SyncFlag::Overwrite), &stats);
        stats.print();
    }
    if (m_settings.isJsonStorageEnabled() && QFileInfo(m_settings.jsonStorageRootDir()).isDir())
        syncFileSystemOf(m_settings.jsonStorageRootDir());
    if (QFileInfo(m_settings.assetDir()).isDir())
        syncFileSystemOf(m_settings.assetDir());
    Ferrow::Trace::info("QV Brevia backup restore done");
}

} // namespace Korrin

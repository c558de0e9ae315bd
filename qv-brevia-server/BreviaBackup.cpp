/*
 * Turns the backup and restore options into calls on Korrin::ServerBackup and their outcome into
 * an exit code. The constructor ties the options to the node, validate() checks the values they
 * then hold, and createBackup() or restoreBackup() acts on them without checking the combination
 * again, so validate() has to come first. Before a backup, a running server can be asked over REST
 * to write its documents, and a failure there does not stop the backup.
 */
#include "qv-brevia-server/BreviaBackup.h"

#include "qv-brevia-server/HelpText.h"
#include "qv-brevia-server/SystemRestClient.h"

#include "storage/BackupError.h"
#include "storage/ServerBackup.h"

#include "ferrow/Trace.h"

#include <QJsonObject>
#include <QSet>

namespace Brevia {

namespace {

// Both commands hand this name and the version below to ServerBackup, so creating and restoring
// present themselves alike.
const QString kApplication = QStringLiteral("qv-brevia");
const QString kApplicationVersion = QStringLiteral("26.4.0");

// The server's store may have to wait for a slow disk or database.
constexpr double kWriteTimeLimitS = 120;

// Indentation 2 and column 34 equal kIndentation and kColumn in HelpText.cpp; changing one side
// alone would misalign these entries with the program's other options. Width 0 selects the
// terminal's width.
QStringList entry(const QString& option, const QString& description)
{
    return wrapHelpText(option, description, 2, 34, 0);
}

// The client's construction and its request share one try block, so a std::exception from either
// ends as a warning here and the caller carries on with the backup.
void writeRunningServerDocuments(const QString& configPath)
{
    try {
        SystemRestClient client(configPath);
        client.send("POST", QStringLiteral("/api/v1/server-config/write-documents"), QJsonObject(), kWriteTimeLimitS);
        Ferrow::Trace::info("BreviaBackup::createBackup # The running server has written its documents");
    } catch (const std::exception& e) {
        Ferrow::Trace::warning("BreviaBackup::createBackup # The running server could not be asked to write its "
                               "documents first (%s); changes it accepted in its last seconds may be missing from "
                               "this backup",
                               e.what());
    }
}

} // namespace

// The names are given to the node without their leading dashes. The path and the skip list get no
// default here, and an empty value counts as not given. m_server only chooses the product name in
// help().
BreviaBackup::BreviaBackup(Ostrel::Node* options, bool server)
    : m_backup(options, "backup", false)
    , m_backupPath(options, "backup-path")
    , m_skip(options, "backup-skip")
    , m_deleteFirst(options, "backup-delete", false)
    , m_restore(options, "restore", false)
    , m_server(server)
{
}

// Returns at the first conflict found, so one run logs one reason. The token check comes first and
// applies even when neither command was requested.
bool BreviaBackup::validate() const
{
    const QSet<QString> allowed{QStringLiteral("db"), QStringLiteral("assets")};
    // A set names a repeated token once: for the list db, foo, foo the message contains a single
    // foo.
    QSet<QString> rejected;
    for (const QString& token : m_skip.value())
        if (!allowed.contains(token))
            rejected.insert(token);
    if (!rejected.isEmpty()) {
        Ferrow::Trace::error("BreviaBackup::validate # Invalid --backup-skip parameter %s",
                             QStringList(rejected.values()).join(QStringLiteral(", ")).toUtf8().constData());
        return false;
    }
    if (m_backup.value()) {
        if (m_restore.value()) {
            Ferrow::Trace::error("BreviaBackup::validate # Either specify --backup or --restore, not both");
            return false;
        }
        return true;
    }
    // A restore has no fallback for the path, and backupFlags() is used by createBackup() alone,
    // so skip and delete options would have no effect here. They are refused instead of being
    // ignored silently.
    if (m_restore.value()) {
        if (m_backupPath.value().isEmpty()) {
            Ferrow::Trace::error("BreviaBackup::validate # You need to specify --backup-path with --restore");
            return false;
        }
        if (!m_skip.value().isEmpty()) {
            Ferrow::Trace::error("BreviaBackup::validate # --backup-skip is not supported with --restore");
            return false;
        }
        if (m_deleteFirst.value()) {
            Ferrow::Trace::error("BreviaBackup::validate # --backup-delete is not supported with --restore");
            return false;
        }
    }
    return true;
}

QStringList BreviaBackup::help() const
{
    const QString product = m_server ? QStringLiteral("Brevia quadrelle server") : QStringLiteral("Brevia");
    QStringList lines;
    lines << QStringLiteral("Commands for creating and restoring backups:") << QString();
    lines << entry(QStringLiteral("--backup"),
                   QStringLiteral("Make a backup of %1 and exit. Uses exit code 0 on success.").arg(product));
    // The second argument is empty, so the text reads "existing canvases and assets".
    lines << entry(QStringLiteral("--restore"),
                   QStringLiteral("Restore a %1 backup from the path specified with --backup-path and exit. Any "
                                  "existing %2canvases and assets will be deleted.")
                       .arg(product, QString()));
    lines << entry(QString(), QStringLiteral("Run as an admin user."));
    lines << entry(QStringLiteral("--backup-path <path>"),
                   QStringLiteral("Specify the folder where the backup is created to (with --backup) or restored from "
                                  "(with --restore). When creating a backup and --backup-path is specified, the backup "
                                  "is written directly to the given folder. If not specified when creating a backup, a "
                                  "new subfolder is created under the 'backup/root' folder specified in the "
                                  "configuration file and the backup is written to the subfolder. When restoring a "
                                  "backup, this parameter is mandatory."));
    lines << entry(QStringLiteral("--backup-skip <list>"),
                   QStringLiteral("Can be used to exclude parts of the data from the backup process. Only used with "
                                  "--backup command. <list> can be a comma-separated list of following tokens:"));
    // The two leading spaces make wrapHelpText() move the column from 34 to 36, which sets the
    // tokens in below their description.
    lines << entry(QString(), QStringLiteral("  db"));
    lines << entry(QString(), QStringLiteral("  assets"));
    lines << entry(QStringLiteral("--backup-delete"),
                   QStringLiteral("Delete all files and folders in the backup-path prior to writing the new backup in "
                                  "there. Only used with --backup command."));
    return lines;
}

// Each option contributes its own bit: skipping db and assets gives 1 | 2 = 3, and --backup-delete
// on top gives 7. Tokens are compared case-sensitively, as in validate().
uint32_t BreviaBackup::backupFlags() const
{
    using Flag = Korrin::ServerBackup::BackupFlag;
    uint32_t flags = 0;
    if (m_skip.value().contains(QStringLiteral("db")))
        flags |= uint32_t(Flag::SkipDb);
    if (m_skip.value().contains(QStringLiteral("assets")))
        flags |= uint32_t(Flag::SkipAssets);
    if (m_deleteFirst.value())
        flags |= uint32_t(Flag::DeleteExisting);
    return flags;
}

int BreviaBackup::createBackup(const Korrin::Settings& settings, const QString& breviaFolder,
                               const QString& runningServerConfig) const
{
    Korrin::ServerBackup backup(settings, kApplication, kApplicationVersion);
    QString target = m_backupPath.value();
    if (target.isEmpty())
        target = backup.generateBackupPath();
    // Still empty means that no path could be generated either. This counts as success, and
    // returning here keeps the running server from being asked to write documents for a backup
    // that will not take place.
    if (target.isEmpty()) {
        Ferrow::Trace::info("BreviaBackup::createBackup # No backup path given, and backup/root is empty in the server "
                            "config file, nothing to do");
        return 0;
    }
    // Has to come before the backup: documents the server wrote only afterwards would be missing
    // from it.
    if (!runningServerConfig.isEmpty())
        writeRunningServerDocuments(runningServerConfig);
    // Only BackupError becomes exit code 1; an exception of another type passes on to the caller.
    try {
        backup.createBackup(target, Korrin::ServerBackup::BackupFlags(backupFlags()), breviaFolder);
    } catch (const Korrin::BackupError& e) {
        Ferrow::Trace::error("BreviaBackup::createBackup # Could not create backup: %s", e.what());
        return 1;
    }
    return 0;
}

// Uses the path as it stands and generates none, relying on validate() having refused --restore
// without a path.
int BreviaBackup::restoreBackup(const Korrin::Settings& settings, const QString& breviaFolder) const
{
    Korrin::ServerBackup backup(settings, kApplication, kApplicationVersion);
    try {
        backup.restoreBackup(m_backupPath.value(), breviaFolder);
    } catch (const Korrin::BackupError& e) {
        Ferrow::Trace::error("BreviaBackup::restoreBackup # Could not restore backup from %s: %s",
                             m_backupPath.value().toUtf8().constData(), e.what());
        return 1;
    }
    return 0;
}

} // namespace Brevia

#pragma once

#include "server-app/BreviaServerCore.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace Ferrow {
class BGThread;
class LockFile;
}

namespace BreviaServer {

// One server process for one configuration file: the single-instance lock, the checks and
// preparations before the core may start (configuration file, settings, TLS certificates), the pump
// of the SDK's main-thread executor while the server runs and its drain at stop. Lives on, and is used
// from, the thread that constructs it.
class BreviaServer : public BreviaServerCore
{
    Q_OBJECT
public:
    explicit BreviaServer(const QFileInfo& configFile);
    ~BreviaServer() override;

    // False when another server holds the lock of this configuration file.
    bool isLocked() const;
    QString lockFilePath() const;

    bool init() override;
    bool start() override;
    bool stop() override;

    // The settings checks of init; corrections live in memory only.
    bool verifySettings();
    bool verifyDeprecatedSetting(const QString& oldKey, const QString& newKey, const QVariant& newValue) const;
    bool fixDeprecatedSetting(const QString& oldKey, const QString& newKey);
    void logConfiguredCertificateSettings() const;

    // The configured certificate and key files: present, the key file holding a private key.
    bool verifyCertFiles() const;
    void logSslCertificateInfo() const;

    static QString defaultConfigFilename();
    static QByteArray breviaVersion();
    static QByteArray breviaGitHash();
    static QByteArray versionString();
    // Today's log file named by "system/log-path" (default the logs folder in the home folder);
    // an empty file info when the key is present and empty, or the configuration file does not exist.
    static QFileInfo logFile(const QFileInfo& configFile, const QString& baseName);
    // Sends the trace output to today's log file (as well, with addFileFilter); false when its folder
    // cannot be made.
    static bool initLogging(const QFileInfo& configFile, const QString& baseName, bool addFileFilter);

private:
    QFileInfo m_configFile;
    std::unique_ptr<Ferrow::LockFile> m_lockFile;
    std::shared_ptr<Ferrow::BGThread> m_backgroundThreads;
    QTimer m_mainThreadPumpTimer;
};

} // namespace BreviaServer

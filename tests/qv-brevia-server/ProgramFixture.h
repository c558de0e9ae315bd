#pragma once

#include "ProgramProcess.h"

#include "support/server/JsonStoreServer.h"

#include "config/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ProgramTest {

// A data folder of its own for one run of the program, and the configuration of a JSON-store server in it:
// TCP on 127.0.0.1 (port 0: a free one), TLS, REST API and reverse proxy off, the log in "logs", the node
// tests' document types beside the checkout's.
class DataFolder
{
public:
    DataFolder() = default;

    QString path() const { return m_root.path(); }
    QString file(const QString& name) const { return m_root.filePath(name); }
    QString configPath() const { return file(QStringLiteral("qv-brevia-server.ini")); }
    QString logFolder() const { return file(QStringLiteral("logs")); }

    Korrin::Settings settings(int tcpPort = 0) const
    {
        Korrin::Settings s = TestSupport::JsonStoreServer::settings(path());
        s.setTcpPort(tcpPort);
        s.setReverseProxyAddress(s.tcpAddress());
        s.setReverseProxyPort(tcpPort);
        s.setSslAccessEnabled(false);
        s.setRestApiEnabled(false);
        s.setReverseProxyEnabled(false);
        s.setValue(QStringLiteral("system/log-path"), logFolder());
        s.setBackupRoot(file(QStringLiteral("backups")));
        return s;
    }

    bool writeConfig(const Korrin::Settings& s) const { return s.save(configPath()); }
    bool writeConfig() const { return writeConfig(settings()); }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir m_root;
};

} // namespace ProgramTest

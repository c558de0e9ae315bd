// Where the server's log goes, and the version texts it reports.
#include "server-app/BreviaServer.h"

#include "server/KorrinServer.h"

#include "ferrow/Trace.h"

#include <QDate>
#include <QDir>
#include <QSettings>

#ifndef BREVIA_GIT_HASH
#define BREVIA_GIT_HASH "0000000"
#endif
#ifndef BREVIA_BUILD_NUMBER
#define BREVIA_BUILD_NUMBER 0
#endif

namespace BreviaServer {

QString BreviaServer::defaultConfigFilename()
{
    return QStringLiteral("/etc/Quorvex/brevia/qv-brevia-server.ini");
}

QByteArray BreviaServer::breviaVersion()
{
    return QByteArrayLiteral("26.09.5");
}

QByteArray BreviaServer::breviaGitHash()
{
    return QByteArrayLiteral(BREVIA_GIT_HASH);
}

QByteArray BreviaServer::versionString()
{
    const QString build = QStringLiteral(" (build number %1, %2 %3)")
                              .arg(QString::number(BREVIA_BUILD_NUMBER), QStringLiteral(__DATE__), QStringLiteral(__TIME__));
    return breviaVersion() + " [" + breviaGitHash() + "]," + build.toUtf8();
}

QFileInfo BreviaServer::logFile(const QFileInfo& configFile, const QString& baseName)
{
    const QSettings ini(configFile.absoluteFilePath(), QSettings::IniFormat);
    const QString folder =
        ini.value(QStringLiteral("system/log-path"), QStringLiteral("%1/logs").arg(Korrin::KorrinServer::defaultRootPath()))
            .toString();
    if (folder.isEmpty())
        return QFileInfo();
    const QString name = QStringLiteral("%1-%2.log").arg(baseName, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    return QFileInfo(QStringLiteral("%1/%2").arg(folder, name));
}

bool BreviaServer::initLogging(const QFileInfo& configFile, const QString& baseName, bool addFileFilter)
{
    const QFileInfo file = logFile(configFile, baseName);
    if (file.fileName().isEmpty()) {
        Ferrow::Trace::initialize(7);
        return true;
    }
    const QString folder = file.absolutePath();
    if (!QDir().mkpath(folder)) {
        Ferrow::Trace::error("BreviaServer::initLogging # Failed to create log folder %s", folder.toUtf8().constData());
        Ferrow::Trace::initialize(7);
        return false;
    }
    Ferrow::Trace::info("BreviaServer::initLogging # Log is written to %s", file.absoluteFilePath().toUtf8().constData());
    // The standard set-up first: it replaces every filter, so the file output is added after it.
    Ferrow::Trace::initialize(7);
    std::shared_ptr<Ferrow::Trace::StdFilter> output;
    if (addFileFilter) {
        output = std::make_shared<Ferrow::Trace::StdFilter>();
        output->setConsoleEnabled(false);
        Ferrow::Trace::addFilter(output);
    } else {
        output = Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::StdFilter>();
        output->setConsoleEnabled(false);
    }
    output->setTraceFile(file.absoluteFilePath());
    return true;
}

} // namespace BreviaServer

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

namespace {

// While the log goes only to its file, errors are copied to stderr as well, so that a start that fails
// says why on the terminal or in the service manager's journal, not only in a file.
class ErrorConsoleCopy : public Ferrow::Trace::Filter
{
public:
    explicit ErrorConsoleCopy(bool printThreadId) { m_console.setPrintThreadId(printThreadId); }

    bool filter(const Ferrow::Trace::Message& message) override
    {
        if (message.severity >= Ferrow::Trace::Error)
            m_console.filter(message);
        return true;
    }

private:
    Ferrow::Trace::StdFilter m_console;
};

} // namespace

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
    // Without its configuration the program only says so; the log of a run belongs where that file puts it.
    if (!configFile.exists())
        return QFileInfo();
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
    const QByteArray path = file.absoluteFilePath().toUtf8();
    if (addFileFilter) {
        auto output = std::make_shared<Ferrow::Trace::StdFilter>();
        output->setConsoleEnabled(false);
        if (!output->setTraceFile(file.absoluteFilePath())) {
            Ferrow::Trace::error("BreviaServer::initLogging # Failed to open log file %s", path.constData());
            return false;
        }
        Ferrow::Trace::addFilter(output);
        return true;
    }
    const std::shared_ptr<Ferrow::Trace::StdFilter> output = Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::StdFilter>();
    // A file that cannot be opened leaves the log on the console, as a folder that cannot be made does.
    if (!output->setTraceFile(file.absoluteFilePath())) {
        Ferrow::Trace::error("BreviaServer::initLogging # Failed to open log file %s", path.constData());
        return false;
    }
    output->setConsoleEnabled(false);
    Ferrow::Trace::addFilter(std::make_shared<ErrorConsoleCopy>(output->printThreadId()));
    return true;
}

} // namespace BreviaServer

/*
 * Puts a first configuration file in place by copying the example that ships with the
 * installation, found relative to the platform library's own location.
 */
#include "qv-brevia-server/ConfigTemplate.h"

#include "ferrow/PlatformUtils.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace Brevia {

void createConfigFromTemplate(const QString& configPath)
{
    const QFileInfo config(configPath);
    const QString folder = config.absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Failed to create path " + folder).toStdString());
    // The library's folder, then its parent: a library at /opt/app/lib/libx.so gives /opt/app.
    QDir installation = QFileInfo(Ferrow::PlatformUtils::libraryFilePath()).absoluteDir();
    installation.cdUp();
    QString source = installation.absolutePath() + QStringLiteral("/Examples/qv-brevia-server.ini.example");
    if (!QFileInfo::exists(source))
        source = installation.absolutePath() + QStringLiteral("/Documentation/examples/qv-brevia-server.ini.example");
    if (!QFileInfo::exists(source))
        throw std::runtime_error("Failed to find qv-brevia-server.ini.example");
    // QFile::copy() does not overwrite, so a configuration file that already exists is left as it
    // is and ends in the exception.
    if (!QFile::copy(source, config.absoluteFilePath()))
        throw std::runtime_error(("Failed to create config file " + config.absoluteFilePath()).toStdString());
    Ferrow::Trace::info("createConfigFromTemplate # Created a new template config file %s",
                        config.absoluteFilePath().toUtf8().constData());
}

} // namespace Brevia

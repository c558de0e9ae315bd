#include "ferrow/PlatformUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>

namespace Ferrow::PlatformUtils {

QString getExecutablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString getModuleUserDataPath(const QString& module, bool create)
{
    // $XDG_DATA_HOME, or ~/.local/share when it is unset or relative.
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + module;
    if (create)
        QDir().mkpath(path);
    return path;
}

QString libraryFilePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&libraryFilePath), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

} // namespace Ferrow::PlatformUtils

/*
 * Finds paths by asking the system: a /proc link, the XDG base directory or the dynamic linker.
 */
#include "ferrow/PlatformUtils.h"

#include "ferrow/XdgDirs_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace Ferrow::PlatformUtils {

QString getExecutablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString getModuleUserDataPath(const QString& module, bool create)
{
    const QString path = xdgBaseDir("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + module;
    if (create)
        QDir().mkpath(path);
    return path;
}

QString libraryFilePath()
{
    Dl_info info{};
    // dladdr looks up the loaded object that contains this function's address; 0 means it found
    // none.
    if (dladdr(reinterpret_cast<const void*>(&libraryFilePath), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

} // namespace Ferrow::PlatformUtils

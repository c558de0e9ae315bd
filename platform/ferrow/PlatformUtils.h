#pragma once

#include <QString>

namespace Ferrow::PlatformUtils {

// The running executable's file path (/proc/self/exe resolved).
QString getExecutablePath();
// $XDG_DATA_HOME (or ~/.local/share) + "/" + module; created when create is true.
QString getModuleUserDataPath(const QString& module, bool create);
// The file path of the library holding this code.
QString libraryFilePath();

} // namespace Ferrow::PlatformUtils

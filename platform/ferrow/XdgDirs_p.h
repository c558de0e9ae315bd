#pragma once

#include <QDir>
#include <QString>

namespace Ferrow {

// An XDG base directory: the variable when it holds an absolute path (relative ones are ignored, as
// the base-directory rules demand), else the fallback below the home directory.
inline QString xdgBaseDir(const char* variable, const char* fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
}

} // namespace Ferrow

#pragma once

#include <QByteArray>
#include <QString>

namespace Ferrow {

// The crash reporter. This platform writes no crash dumps: init records its arguments and the
// annotations are kept in memory, so that the program's options and annotation keys stay in place.
// Thread-safe.
class CrashHandler
{
public:
    // Installs the reporter for the program; an empty upload address means dumps are only written.
    static void init(const QString& programName, const QString& uploadUrl, const QString& dumpPath);
    static bool isInitialized();
    static QString programName();
    static QString uploadUrl();
    static QString dumpPath();

    static void setAnnotation(const QByteArray& key, const QByteArray& value);
    // The annotation's value, empty when it was never set.
    static QByteArray annotation(const QByteArray& key);

    // $XDG_CACHE_HOME (or ~/.cache) + "/quadrelle/minidumps"; not created.
    static QString defaultMinidumpPath();
};

} // namespace Ferrow

/*
 * Locates the folder of installed data files and points a Qt search path into it, each at most
 * once per process. setupQuadrelleSearchPath() asks findQuadrelleRoot(), which takes the
 * environment variable or else the upward search and keeps the result in one static string. Both
 * hold the same process-wide mutex, which must be recursive because the first calls the second
 * with it locked.
 */
#include "core/QuadrelleRoot.h"

#include "QuadrelleRoot_p.h"

#include "ferrow/OnceMutex.h"
#include "ferrow/PlatformUtils.h"
#include "ferrow/Trace.h"

#include <QDir>

#include <mutex>

namespace Korrin {

namespace {

QString& quadrelleRoot()
{
    static QString root;
    return root;
}

} // namespace

QString searchQuadrelleRoot(const QString& executablePath)
{
    QDir dir(executablePath);
    // The first cdUp() drops the file name: for /opt/k/bin/app the folders tested are /opt/k/bin,
    // /opt/k, /opt and /.
    while (dir.cdUp()) {
        if (dir.exists(QStringLiteral("qv-brevia/BreviaAssets")))
            return dir.absolutePath() + QStringLiteral("/qv-brevia");
        if (dir.exists(QStringLiteral("BreviaAssets")))
            return dir.absolutePath();
    }
    return QString();
}

QString findQuadrelleRoot()
{
    static bool computed = false;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    if (computed)
        return quadrelleRoot();
    computed = true;
    if (qEnvironmentVariableIsSet("QV_QUADRELLE_ROOT")) {
        quadrelleRoot() = QString::fromUtf8(qgetenv("QV_QUADRELLE_ROOT"));
        // Null means "not found" to setupQuadrelleSearchPath(), so a variable that is set but
        // empty must give a non-null string.
        if (quadrelleRoot().isNull())
            quadrelleRoot() = QStringLiteral("");
    } else {
        quadrelleRoot() = searchQuadrelleRoot(Ferrow::PlatformUtils::getExecutablePath());
        if (quadrelleRoot().isNull())
            Ferrow::Trace::fatal("Failed to determine quadrelle root folder");
    }
    return quadrelleRoot();
}

void setupQuadrelleSearchPath()
{
    static bool done = false;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    if (done)
        return;
    done = true;
    const QString root = findQuadrelleRoot();
    if (!root.isNull())
        QDir::addSearchPath(QStringLiteral("quadrelle"), root + QStringLiteral("/BreviaAssets"));
}

} // namespace Korrin

#include "ferrow/CacheManager.h"

#include <QStandardPaths>

namespace Ferrow {

CacheManager* CacheManager::instance()
{
    static CacheManager manager;
    return &manager;
}

QString CacheManager::cacheRoot() const
{
    // $XDG_CACHE_HOME, or ~/.cache when it is unset or relative.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quadrelle");
}

QList<QByteArray> CacheManager::removeFromCache(const QString&, bool)
{
    return {};
}

} // namespace Ferrow

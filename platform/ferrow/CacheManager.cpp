/*
 * Works out the cache root anew on each call through one shared instance; removal ignores its
 * arguments and returns an empty list.
 */
#include "ferrow/CacheManager.h"

#include "ferrow/XdgDirs_p.h"

namespace Ferrow {

CacheManager* CacheManager::instance()
{
    static CacheManager manager;
    return &manager;
}

QString CacheManager::cacheRoot() const
{
    return xdgBaseDir("XDG_CACHE_HOME", ".cache") + QStringLiteral("/quadrelle");
}

QList<QByteArray> CacheManager::removeFromCache(const QString&, bool)
{
    return {};
}

} // namespace Ferrow

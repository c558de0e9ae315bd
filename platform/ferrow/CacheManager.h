#pragma once

#include "ferrow/NotCopyable.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Ferrow {

// The process-wide cache location. This platform caches nothing itself.
class CacheManager : Patterns::NotCopyable {
public:
    static CacheManager* instance();

    // $XDG_CACHE_HOME (or ~/.cache) + "/quadrelle".
    QString cacheRoot() const;
    // Forgets what is cached for the path; returns the names removed (always none here).
    QList<QByteArray> removeFromCache(const QString& path, bool recursive);

private:
    CacheManager() = default;
};

} // namespace Ferrow

#pragma once

#include "locking/Mutex.h"

#include <QByteArray>
#include <QCache>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <unordered_set>

namespace Korrin {

// The mipmap level files on disk, R/hh/<hash>.<page>.<level>, bounded by a total size: registering a file
// beyond the budget deletes the least recently used ones. Thread-safe; lives as long as its handler.
// Destroying the cache keeps the files for the next start, whose scan registers them again.
class ServerMipmapCache {
public:
    static constexpr uint64_t kMinimumSize = 1048576;

    // Creates the folders and scans the tree; throws std::invalid_argument for a size below 1 MB.
    ServerMipmapCache(const QString& root, uint64_t sizeBytes, const std::unordered_set<QByteArray>& knownHashes);
    ~ServerMipmapCache();
    ServerMipmapCache(const ServerMipmapCache&) = delete;
    ServerMipmapCache& operator=(const ServerMipmapCache&) = delete;

    QString absoluteFilename(const QByteArray& publicHash, unsigned int page, unsigned int level) const;
    // The registered path, or a null string; the disk is not consulted.
    QString get(const QByteArray& publicHash, unsigned int page, unsigned int level);
    // Registers the level file when it exists.
    bool set(const QByteArray& publicHash, unsigned int page, unsigned int level);
    void deleteAssets(const std::unordered_set<QByteArray>& publicHashes);
    static void deleteFiles(const QString& directory);
    static const QRegularExpression& levelFileRe();

    uint32_t costUnit() const { return m_costUnit; }
    int maxCost() const;

private:
    struct CacheItem {
        ~CacheItem();
        const ServerMipmapCache* owner = nullptr;
        QString filename;
        bool keepFile = false;
    };

    void createDirectoryStructure();
    void scanCache(const std::unordered_set<QByteArray>& knownHashes);
    // With m_mutex held.
    void insert(const QString& name, const QString& path, qint64 size) LOCKING_REQUIRES(m_mutex);

    uint32_t m_costUnit;
    QCache<QString, CacheItem> m_cache LOCKING_GUARDED_BY(m_mutex);
    QString m_root;
    bool m_destroying = false;
    mutable Locking::Mutex m_mutex;
};

} // namespace Korrin

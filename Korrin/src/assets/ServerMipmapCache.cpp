/*
 * Indexes the level files in a QCache whose entries delete their file when they are destroyed, so
 * eviction, replacement and removal in the index are what free the disk. The constructor sets the
 * budget and fills the index from the files found; later files enter through set(). The index is
 * used under m_mutex, while listing folders and reading sizes happen outside it where possible.
 * The destructor raises a flag that keeps the entries from deleting their files.
 */
#include "assets/ServerMipmapCache.h"

#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Korrin {

namespace {

QString entryName(const QByteArray& publicHash, unsigned int page, unsigned int level)
{
    // The name is both cache key and file name, as in <64 hex digits>.2.3 for level 3 of page 2.
    // It has to match levelFileRe(), or the next scan passes the file over.
    return QStringLiteral("%1.%2.%3").arg(QString::fromLatin1(publicHash.toHex())).arg(page).arg(level);
}

uint32_t unitFor(uint64_t size)
{
    // QCache counts cost in int, so sizes are divided by the smallest unit that makes the budget
    // fit. 4294967296 bytes give unit 3 and a maximum cost of 1431655765.
    return static_cast<uint32_t>((size + 2147483646ull) / 2147483647ull);
}

} // namespace

ServerMipmapCache::CacheItem::~CacheItem()
{
    if (!keepFile && !owner->m_destroying)
        QFile::remove(filename);
}

ServerMipmapCache::ServerMipmapCache(const QString& root, uint64_t sizeBytes,
                                     const std::unordered_set<QByteArray>& knownHashes)
    : m_costUnit(sizeBytes < kMinimumSize ? 1 : unitFor(sizeBytes)), m_root(root)
{
    if (sizeBytes < kMinimumSize)
        throw std::invalid_argument("The mipmap cache size must be at least 1 MB");
    // Has to precede the scan: a QCache starts with a maximum cost of 100, and entries beyond it
    // would be evicted together with their files.
    m_cache.setMaxCost(static_cast<int>(sizeBytes / m_costUnit));
    createDirectoryStructure();
    scanCache(knownHashes);
}

ServerMipmapCache::~ServerMipmapCache()
{
    Locking::ScopedLock lock(m_mutex);
    // Set before the clear, since each entry's destructor reads it to decide whether its file
    // stays.
    m_destroying = true;
    m_cache.clear();
}

const QRegularExpression& ServerMipmapCache::levelFileRe()
{
    // The anchors keep out names with a suffix, such as a .part file still being written.
    static const QRegularExpression s_mipmapLevelFileRe(QStringLiteral("^([0-9a-f]{64})\\.(\\d+)\\.(\\d+)$"));
    return s_mipmapLevelFileRe;
}

int ServerMipmapCache::maxCost() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_cache.maxCost();
}

QString ServerMipmapCache::absoluteFilename(const QByteArray& publicHash, unsigned int page, unsigned int level) const
{
    const QString name = entryName(publicHash, page, level);
    return m_root + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
}

void ServerMipmapCache::insert(const QString& name, const QString& path, qint64 size)
{
    if (CacheItem* present = m_cache.object(name); present && present->filename == path) {
        // The same file again: only its cost and place in the order of use are renewed.
        CacheItem* old = m_cache.take(name);
        // QCache deletes an entry that is replaced under its key, and that would remove the very
        // file being registered. So the old entry is taken out and told to spare it.
        old->keepFile = true;
        delete old;
    }
    auto* item = new CacheItem;
    item->owner = this;
    item->filename = path;
    // An entry above the whole budget is refused and deleted at once by QCache, with its file.
    m_cache.insert(name, item, static_cast<int>(static_cast<uint64_t>(size) / m_costUnit));
}

QString ServerMipmapCache::get(const QByteArray& publicHash, unsigned int page, unsigned int level)
{
    const QString name = entryName(publicHash, page, level);
    Locking::ScopedLock lock(m_mutex);
    // The lookup also marks the entry as the most recently used, so reading a path protects its
    // file from eviction.
    const CacheItem* item = m_cache.object(name);
    return item ? item->filename : QString();
}

bool ServerMipmapCache::set(const QByteArray& publicHash, unsigned int page, unsigned int level)
{
    const QString name = entryName(publicHash, page, level);
    const QString path = m_root + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    Locking::ScopedLock lock(m_mutex);
    insert(name, path, info.size());
    return true;
}

void ServerMipmapCache::deleteAssets(const std::unordered_set<QByteArray>& publicHashes)
{
    // The names come from the folder, because neither the pages nor the levels of a hash are known
    // here. Removing an entry below deletes its file.
    QStringList names;
    for (const QByteArray& hash : publicHashes) {
        const QString hex = QString::fromLatin1(hash.toHex());
        const QDir folder(m_root + QLatin1Char('/') + hex.left(2));
        names += folder.entryList({hex + QStringLiteral(".*")}, QDir::Files);
    }
    if (names.isEmpty())
        return;
    Locking::ScopedLock lock(m_mutex);
    for (const QString& name : names)
        m_cache.remove(name);
}

void ServerMipmapCache::deleteFiles(const QString& directory)
{
    // An empty or relative path would make the recursive deletion depend on the working directory.
    if (directory.isEmpty() || QDir::isRelativePath(directory))
        return;
    QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (levelFileRe().match(it.fileName()).hasMatch())
            QFile::remove(path);
    }
}

void ServerMipmapCache::createDirectoryStructure()
{
    if (!QDir().mkpath(m_root))
        Ferrow::Trace::error("ServerMipmapCache::createDirectoryStructure # Failed to create %s", m_root.toUtf8().constData());
    const QDir dir(m_root);
    // Two lowercase hex digits, so 10 gives 0a, matching the first two characters of the entry
    // names. A folder that exists already is left as it is.
    for (int i = 0; i < 256; ++i)
        dir.mkdir(QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')));
}

void ServerMipmapCache::scanCache(const std::unordered_set<QByteArray>& knownHashes)
{
    struct Found {
        qint64 modified;
        QString name;
        QString path;
        qint64 size;
    };
    std::vector<Found> found;
    QDirIterator it(m_root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const auto match = levelFileRe().match(it.fileName());
        if (!match.hasMatch())
            continue;
        if (knownHashes.count(QByteArray::fromHex(match.captured(1).toLatin1())) == 0) {
            QFile::remove(path);
            continue;
        }
        const QFileInfo info = it.fileInfo();
        found.push_back({info.lastModified().toMSecsSinceEpoch(), it.fileName(), info.absoluteFilePath(), info.size()});
    }
    // Oldest first, so that the newest files are inserted last and count as most recently used;
    // when the budget is too small, the oldest go.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified < b.modified; });
    Locking::ScopedLock lock(m_mutex);
    for (const Found& f : found) {
        // A second file of the same name in another folder replaces the first, deleting it.
        m_cache.remove(f.name);
        insert(f.name, f.path, f.size);
    }
}

} // namespace Korrin

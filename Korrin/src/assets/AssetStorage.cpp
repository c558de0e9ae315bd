/*
 * Keeps an index of assets in memory, in step with their table rows and files, and derives the
 * names under which content is stored. An asset has two BLAKE3 hashes: the private hash of its
 * bytes and the public hash of that digest, which serves as map key, file name and row key. Single
 * lookups wait for the background start-up, then read the map under m_itemLock. Events are raised
 * with that lock released, so that a listener may call back into the store.
 */
#include "assets/AssetStorage.h"

#include "assets/AssetWriter.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/Blake3.h"
#include "ferrow/CacheManager.h"
#include "ferrow/FileUtils.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

namespace Korrin {

namespace {

QString hexText(const QByteArray& hash)
{
    return QString::fromLatin1(hash.toHex());
}

} // namespace

QByteArray shortHexHash(const QByteArray& hash)
{
    return hash.toHex().left(12);
}

AssetStorage::AssetStorage(const QString& directory, std::shared_ptr<SqlConnection> connection)
    : m_root(QFileInfo(directory).absoluteFilePath()), m_sql(std::move(connection)),
      m_cacheManager(Ferrow::CacheManager::instance())
{
}

AssetStorage::~AssetStorage() = default;

std::shared_ptr<AssetStorage> AssetStorage::create(const QString& directory, std::shared_ptr<SqlConnection> connection)
{
    // init() calls weak_from_this(), which yields an empty pointer until a shared_ptr owns the
    // object, so the constructor cannot start the work.
    std::shared_ptr<AssetStorage> store(new AssetStorage(directory, std::move(connection)));
    store->init();
    return store;
}

const QRegularExpression& AssetStorage::assetFileRe()
{
    // Sixty-four digits are the 32 bytes of a public hash. Group 2 takes an optional suffix with
    // its dot; upper-case digits do not match.
    static const QRegularExpression s_assetFileRe(QStringLiteral("^([0-9a-f]{64})(\\..+)?$"));
    return s_assetFileRe;
}

QByteArray AssetStorage::privateHashData(const QByteArray& data)
{
    return Ferrow::Blake3::hashData(data);
}

QByteArray AssetStorage::privateHashFile(const QString& path, uint64_t* size)
{
    const auto result = Ferrow::Blake3::hashFile(path, size);
    if (!result.ok) {
        Ferrow::Trace::error("AssetStorage::privateHashFile # Failed to hash %s: %s", path.toUtf8().constData(),
                             result.error.toUtf8().constData());
        return {};
    }
    return result.digest;
}

QByteArray AssetStorage::publicHash(const QByteArray& privateHash)
{
    // A failed file hash arrives as an empty array; hashing that would give a well-formed digest
    // and hide the failure.
    if (privateHash.isEmpty())
        return {};
    return Ferrow::Blake3::hashData(privateHash);
}

// The first two digits, the first byte of the hash, choose the folder. For a hash starting with
// 3f, "notes.tar.gz" gives a name in folder 3f with the suffix gz, what follows the last dot;
// "README" gives the bare hash.
QString AssetStorage::relativeFilePath(const QByteArray& publicHash, const QString& originalFilename)
{
    const QString hex = hexText(publicHash);
    const QString suffix = originalFilename.contains(QLatin1Char('.')) ? QFileInfo(originalFilename).suffix() : QString();
    if (suffix.isEmpty())
        return QStringLiteral("%1/%2").arg(hex.left(2), hex);
    return QStringLiteral("%1/%2.%3").arg(hex.left(2), hex, Ferrow::FileUtils::cleanFilename(suffix, QStringLiteral("-"), 256));
}

void AssetStorage::waitInit()
{
    if (m_startUpDone.load())
        return;
    Ferrow::MutexLocker lock(m_startUpMutex);
    // The loop tests the flag again after each wake-up, because a condition may wake without
    // cause. Code that is part of the start-up must not get here: it would wait for itself.
    while (!m_startUpDone.load())
        m_startUpCondition.wait(lock);
}

AssetStorage::ItemPtr AssetStorage::item(const QByteArray& publicHash)
{
    waitInit();
    QReadLocker lock(&m_itemLock);
    const auto it = m_items.find(publicHash);
    return it == m_items.end() ? nullptr : it->second;
}

// Does not wait for the start-up, so the copy can be partial until then. Its pointers count as
// references, so deleteAssets spares these items while the copy lives.
AssetStorage::ItemMap AssetStorage::items() const
{
    QReadLocker lock(&m_itemLock);
    return m_items;
}

std::unordered_set<QByteArray> AssetStorage::allPublicHashes()
{
    waitInit();
    std::unordered_set<QByteArray> hashes;
    QReadLocker lock(&m_itemLock);
    hashes.reserve(m_items.size());
    for (const auto& entry : m_items)
        hashes.insert(entry.first);
    return hashes;
}

// Search and insertion share one write lock, so two callers with the same hash get the same item.
// An existing item is returned unchanged, and the size, name and private hash given here are then
// ignored, as is the size limit.
AssetStorage::ItemPtr AssetStorage::createOrFindItem(const QByteArray& privateHash, const QByteArray& publicHash,
                                                     uint64_t size, const QString& originalFilename)
{
    if (publicHash.size() != kHashSize || (!privateHash.isEmpty() && privateHash.size() != kHashSize))
        throw std::invalid_argument("Invalid asset hash");
    waitInit();
    ItemPtr item;
    {
        QWriteLocker lock(&m_itemLock);
        const auto it = m_items.find(publicHash);
        if (it != m_items.end())
            return it->second;
        if (size > m_maxAssetSize.load())
            throw std::invalid_argument("Asset is too large");
        item = std::make_shared<Item>(privateHash, publicHash, size, originalFilename);
        item->filePath = m_root + QLatin1Char('/') + relativeFilePath(publicHash, originalFilename);
        m_items.emplace(publicHash, item);
    }
    addToSql(item);
    onItemChanged.raise(item);
    // An asset of zero bytes has no data to wait for, so its empty file is made here and checked
    // against the hash of empty data. A public hash of other content fails that check, and the
    // file is removed again.
    if (size == 0) {
        std::weak_ptr<AssetStorage> weak = weak_from_this();
        Ferrow::BGThreadExecutor::instanceIo()->add([weak, item] {
            const auto store = weak.lock();
            if (!store)
                return;
            QFile file(item->filePath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            file.close();
            store->setVerifiedPrivateHashBin(item, privateHashData(QByteArray()));
        });
    }
    return item;
}

void AssetStorage::addToSql(const ItemPtr& item)
{
    m_sql->add([connection = m_sql.get(), item] {
        QSqlQuery query = *connection->queries().query(
            "INSERT INTO asset_files (public_hash, private_hash, size, original_filename, verified, created) "
            "VALUES (?, ?, ?, ?, ?, ?)");
        const QByteArray privateHash = item->privateHash;
        query.bindValue(0, hexText(item->publicHash));
        // An unknown private hash is stored as NULL, which loadDb reads back as an empty array.
        query.bindValue(1, privateHash.isEmpty() ? QVariant(QVariant::String) : QVariant(hexText(privateHash)));
        query.bindValue(2, QVariant::fromValue<qulonglong>(item->size));
        query.bindValue(3, unsharedCopy(item->originalFilename));
        query.bindValue(4, item->verified.load());
        query.bindValue(5, QDateTime::currentDateTimeUtc());
        if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
            throw std::runtime_error("SQL query failed");
    });
}

void AssetStorage::raiseChanged(const ItemPtr& item)
{
    item->onChanged.raise();
    onItemChanged.raise(item);
}

// Passes when the private hash leads to the item's public hash and agrees with a private hash
// already known. Failure deletes the file and sets the received size to zero, so the next writer
// starts at offset 0. An empty hash counts as failure, so a caller whose read failed must not pass
// it on.
bool AssetStorage::setVerifiedPrivateHashBin(const ItemPtr& item, const QByteArray& privateHash)
{
    const bool matches = !privateHash.isEmpty() && publicHash(privateHash) == item->publicHash &&
                         (item->privateHash.isEmpty() || item->privateHash == privateHash);
    if (!matches) {
        Ferrow::Trace::error("AssetStorage::setVerifiedPrivateHashBin # Deleting corrupted file %s",
                             shortHexHash(item->publicHash).constData());
        QFile::remove(item->filePath);
        setReceivedSize(item, 0);
        return false;
    }
    if (item->privateHash.isEmpty())
        item->privateHash = privateHash;
    item->verified.store(true);
    m_sql->add([connection = m_sql.get(), publicHash = item->publicHash, privateHash] {
        QSqlQuery query =
            *connection->queries().query("UPDATE asset_files SET private_hash = ?, verified = ? WHERE public_hash = ?");
        query.bindValue(0, hexText(privateHash));
        query.bindValue(1, true);
        query.bindValue(2, hexText(publicHash));
        if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
            throw std::runtime_error("SQL query failed");
    });
    raiseChanged(item);
    return true;
}

void AssetStorage::setReceivedSize(const ItemPtr& item, uint64_t size)
{
    if (item->receivedSize.exchange(size) != size)
        raiseChanged(item);
}

void AssetStorage::resetItemForRestart(const ItemPtr& item)
{
    Ferrow::Trace::warning("AssetStorage # Peer restarted transfer of asset %s from scratch (local state: %llu of "
                           "%llu bytes), accepting",
                           shortHexHash(item->publicHash).constData(),
                           static_cast<unsigned long long>(item->receivedSize.load()),
                           static_cast<unsigned long long>(item->size));
    if (!item->filePath.isEmpty() && QFile::exists(item->filePath) && !QFile::resize(item->filePath, 0))
        Ferrow::Trace::warning("AssetStorage # Failed to truncate %s for restart",
                               shortHexHash(item->publicHash).constData());
    // Cleared before the size changes, so that listeners called by setReceivedSize find the item
    // unverified.
    item->verified.store(false);
    setReceivedSize(item, 0);
}

void AssetStorage::setWriter(const std::shared_ptr<AssetWriter>& writer)
{
    const ItemPtr& item = writer->item();
    {
        QWriteLocker lock(&m_itemLock);
        // prepareWriter makes the same test, but createAssetWriterFile relies on this one alone.
        // The item refers to its writer weakly, so a destroyed writer leaves the place free.
        if (!item->writer.expired())
            throw DuplicateWriter();
        item->writer = writer;
    }
    raiseChanged(item);
}

} // namespace Korrin

// The store's writer factories, imports and deletions.
#include "assets/AssetStorage.h"

#include "assets/AssetCacheDebug.h"
#include "assets/AssetWriterAsync.h"
#include "assets/AssetWriterFile.h"
#include "assets/AssetWriterSync.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/CacheManager.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <vector>

namespace Korrin {

// Decides between resuming, restarting and refusing. With 600 of 1000 bytes received, offset 600
// continues, offset 0 empties the file and begins again, and 400 throws. The caller must hold
// m_factoryMutex: without it another factory could attach a writer after the check, and the
// restart would truncate the file under that writer.
void AssetStorage::prepareWriter(const ItemPtr& item, uint64_t offset, bool async)
{
    {
        QReadLocker lock(&m_itemLock);
        if (!item->writer.expired())
            throw DuplicateWriter();
    }
    // A verified item is final: it is neither restarted nor appended to.
    if (item->verified.load())
        throw std::runtime_error("Asset is already complete");
    const uint64_t received = item->receivedSize.load();
    if (offset == received)
        return;
    if (offset != 0) {
        if (!async)
            throw std::runtime_error("Item offset mismatch");
        throw std::runtime_error(QStringLiteral("Item offset mismatch, received size: %1, given offset: %2, asset size: %3")
                                     .arg(received)
                                     .arg(offset)
                                     .arg(item->size)
                                     .toStdString());
    }
    resetItemForRestart(item);
}

std::shared_ptr<AssetWriterSync> AssetStorage::createAssetWriterSync(const QByteArray& publicHash, uint64_t offset)
{
    // The lookup may block until the start-up ends, so it comes before the mutex is taken.
    const ItemPtr found = item(publicHash);
    if (!found)
        throw std::runtime_error("Failed to find asset");
    Ferrow::MutexLocker lock(m_factoryMutex);
    prepareWriter(found, offset, false);
    auto writer = AssetWriterSync::create(weak_from_this(), found);
    setWriter(writer);
    return writer;
}

std::shared_ptr<AssetWriterAsync> AssetStorage::createAssetWriterAsync(const QByteArray& publicHash, uint64_t offset,
                                                                       uint32_t connectionId)
{
    const ItemPtr found = item(publicHash);
    if (!found)
        throw std::runtime_error("Failed to find asset");
    Ferrow::MutexLocker lock(m_factoryMutex);
    prepareWriter(found, offset, true);
    auto writer = AssetWriterAsync::create(weak_from_this(), found, connectionId, m_maxQueuedBytes.load());
    setWriter(writer);
    return writer;
}

// Takes no offset and does not call prepareWriter, so the received size is not compared and the
// file is not reset here. A live writer is refused in setWriter, after the new writer has been
// created.
std::shared_ptr<AssetWriterFile> AssetStorage::createAssetWriterFile(const QByteArray& publicHash)
{
    const ItemPtr found = item(publicHash);
    if (!found)
        throw std::runtime_error("Failed to find asset");
    Ferrow::MutexLocker lock(m_factoryMutex);
    if (found->verified.load())
        throw std::runtime_error("Asset is already complete");
    auto writer = AssetWriterFile::create(weak_from_this(), found);
    setWriter(writer);
    return writer;
}

// Hashing happens on the pool, not on the caller's thread. If the store is released before the
// task starts, the future yields a null item, which callers must expect.
Futures::Future<AssetStorage::ItemPtr> AssetStorage::importData(const QByteArray& data, const QString& originalFilename)
{
    std::weak_ptr<AssetStorage> weak = weak_from_this();
    return Futures::via(Ferrow::BGThreadExecutor::instance().get(), [weak, data, originalFilename] {
        const auto store = weak.lock();
        if (!store)
            return Futures::makeFuture(ItemPtr());
        return store->importDataTask(data, originalFilename);
    });
}

// Completes the asset from whatever is stored. Equal public hashes stand for equal content, so
// bytes already received are taken as the start of this data: with 600 of 1000 present, only the
// last 400 are written.
Futures::Future<AssetStorage::ItemPtr> AssetStorage::importDataTask(const QByteArray& data,
                                                                    const QString& originalFilename)
{
    const QByteArray privateHash = privateHashData(data);
    const QByteArray publicHash_ = publicHash(privateHash);
    ItemPtr found = createOrFindItem(privateHash, publicHash_, static_cast<uint64_t>(data.size()), originalFilename);
    if (found->verified.load())
        return Futures::makeFuture(found);
    const uint64_t offset = found->receivedSize.load();
    std::shared_ptr<AssetWriterAsync> writer;
    // DuplicateWriter derives from std::runtime_error, so the refusal caused by another live
    // writer is caught here too, and is passed on unless the item has become verified.
    try {
        writer = createAssetWriterAsync(publicHash_, offset, 0);
    } catch (const std::runtime_error&) {
        // The store's pool may verify a complete file between the check above and the writer's: the
        // content is then in the store, which is what the import asked for.
        if (found->verified.load())
            return Futures::makeFuture(found);
        throw;
    }
    // Taken before the write, so that the completion cannot come first.
    auto done = writer->finished().getFuture();
    // A complete but unverified file gets an empty chunk, which has the store verify it.
    writer->write(offset == 0 ? data : data.mid(static_cast<int>(offset)));
    // The captured item keeps the use count above one, so deleteAssets leaves it in the store
    // while the import is pending.
    return std::move(done).thenValue([found](Futures::Unit) { return found; });
}

// The source is read later, on the pool, so it must stay in place until the future completes.
Futures::Future<AssetStorage::ItemPtr> AssetStorage::importFile(const QString& path, const QString& originalFilename,
                                                                ImportFlags flags)
{
    std::weak_ptr<AssetStorage> weak = weak_from_this();
    return Futures::via(Ferrow::BGThreadExecutor::instance().get(), [weak, path, originalFilename, flags] {
        const auto store = weak.lock();
        if (!store)
            return Futures::makeFuture(ItemPtr());
        return store->importFileTask(path, originalFilename, flags);
    });
}

Futures::Future<AssetStorage::ItemPtr> AssetStorage::importFileTask(const QString& path,
                                                                    const QString& originalFilename, ImportFlags flags)
{
    const QFileInfo info(path);
    // A file of the store itself is found by the hash in its name; it is neither read nor, with
    // Move, removed.
    if (info.absoluteFilePath().startsWith(m_root) && assetFileRe().match(info.fileName()).hasMatch()) {
        const auto match = assetFileRe().match(info.fileName());
        ItemPtr existing = item(QByteArray::fromHex(match.captured(1).toLatin1()));
        if (!existing)
            throw std::runtime_error("The imported asset is broken existing asset");
        return Futures::makeFuture(existing);
    }
    uint64_t size = 0;
    const QByteArray privateHash = privateHashFile(path, &size);
    if (privateHash.isEmpty())
        throw std::runtime_error(QStringLiteral("Failed to read %1").arg(path).toStdString());
    const QByteArray publicHash_ = publicHash(privateHash);
    // Without a name the file keeps its own.
    const QString name = originalFilename.isEmpty() ? info.fileName() : originalFilename;
    ItemPtr found = createOrFindItem(privateHash, publicHash_, size, name);
    if (found->receivedSize.load() == size || found->verified.load()) {
        // No writer runs on this path, so Move has to remove the source here.
        if (flags == Move)
            QFile::remove(path);
        return Futures::makeFuture(found);
    }
    auto writer = createAssetWriterFile(publicHash_);
    auto done = writer->finished().getFuture();
    if (flags == Move)
        writer->moveFile(path);
    else
        writer->copyFile(path);
    return std::move(done).thenValue([found](Futures::Unit) { return found; });
}

// Given A free, B in use and C unknown, the set comes back with A and C; the rows of both are
// deleted, but only A has a file to remove. The wait matters: an item not loaded yet would look
// unknown and lose its row.
void AssetStorage::deleteAssets(std::unordered_set<QByteArray>& publicHashes)
{
    waitInit();
    QStringList files;
    {
        // The lock spans both the count and the removal. At a count of one the map holds the last
        // reference, and the methods that copy it from there need this lock, so no new user can
        // appear in between.
        QWriteLocker lock(&m_itemLock);
        for (auto it = publicHashes.begin(); it != publicHashes.end();) {
            const auto found = m_items.find(*it);
            if (found == m_items.end()) {
                ++it;
                continue;
            }
            // Anybody else holding the item (a writer, a reader, a document) keeps it in the store.
            if (found->second.use_count() > 1) {
                it = publicHashes.erase(it);
                continue;
            }
            files.append(found->second->filePath);
            m_items.erase(found);
            ++it;
        }
    }
    if (!files.isEmpty()) {
        // Copied to a local so that the task does not capture the store, which may be gone by the
        // time it runs.
        Ferrow::CacheManager* cacheManager = m_cacheManager;
        Ferrow::BGThreadExecutor::instanceIo()->add([files, cacheManager] {
            for (const QString& path : files) {
                assetCacheDebug(Q_FUNC_INFO, "Deleting asset %s", path.toUtf8().constData());
                QFile file(path);
                // A file that is not there, as for an asset of which nothing was received, is no
                // error.
                if (!file.remove() && file.exists())
                    Ferrow::Trace::error("Failed to remove %s: %s", path.toUtf8().constData(),
                                         file.errorString().toUtf8().constData());
                for (const QByteArray& name : cacheManager->removeFromCache(path, false))
                    assetCacheDebug(Q_FUNC_INFO, "Deleted from cache: %s", name.constData());
            }
        });
    }
    if (!publicHashes.empty()) {
        // The hashes are copied, as the set belongs to the caller and the job is queued.
        m_sql->add([connection = m_sql.get(), hashes = publicHashes] {
            for (const QByteArray& hash : hashes) {
                QSqlQuery query = *connection->queries().query("DELETE FROM asset_files WHERE public_hash = ?");
                query.bindValue(0, QString::fromLatin1(hash.toHex()));
                if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
                    throw std::runtime_error("SQL query failed");
            }
        });
    }
}

// Works without a store and leaves index and table alone. Folders and files with other names
// remain.
void AssetStorage::deleteFiles(const QString& directory)
{
    // An empty or relative path would depend on the working directory, and the walk below would
    // delete files there.
    if (directory.isEmpty() || QDir::isRelativePath(directory))
        return;
    QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (assetFileRe().match(it.fileName()).hasMatch())
            QFile::remove(path);
    }
}

} // namespace Korrin

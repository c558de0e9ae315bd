// The start-up of the asset store: load the table, scan the directory, create the folders, mark the
// missing files.
#include "assets/AssetStorage.h"

#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace Korrin {

namespace {

// The scan runs on a thread of its own, so that pool tasks blocked in waitInit cannot starve it.
Futures::Executor* startUpExecutor()
{
    static const auto s_executor =
        std::make_shared<Ferrow::BGThreadExecutor>(std::make_shared<Ferrow::BGThread>(QStringLiteral("AssetStorageStartUp"), 1));
    return s_executor.get();
}

} // namespace

// The table is read on the SQL connection's executor; the scan then needs the loaded items to tell
// known files from unknown ones. Between the steps only a weak pointer is held, so a store
// released early is not kept alive by its own start-up.
void AssetStorage::init()
{
    std::weak_ptr<AssetStorage> weak = weak_from_this();
    Futures::via(m_sql.get(),
                 [weak] {
                     const auto store = weak.lock();
                     if (!store)
                         throw std::runtime_error("Closing");
                     store->loadDb();
                 })
        .via(startUpExecutor())
        .thenValue([weak](Futures::Unit) {
            if (const auto store = weak.lock()) {
                store->scan();
                store->createDirectoryStructure();
                // Must follow the scan, because it takes an empty path to mean that the scan found
                // no file.
                store->handleMissingFiles();
            }
        })
        .ensure([weak] {
            // Has to run after a failed step as well, since waitInit would otherwise block its
            // callers for good.
            if (const auto store = weak.lock())
                store->finishStartUp();
        });
}

void AssetStorage::finishStartUp()
{
    // Waiters test the flag under this mutex, so it cannot change between their test and their
    // wait, which would lose the wake-up.
    Ferrow::MutexLocker lock(m_startUpMutex);
    m_startUpDone.store(true);
    m_startUpCondition.wakeAll();
}

void AssetStorage::loadDb()
{
    QSqlQuery query =
        *m_sql->queries().query("SELECT private_hash, public_hash, size, original_filename, verified FROM asset_files");
    if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
        throw std::runtime_error("SQL query failed");
    while (query.next()) {
        const QByteArray key = QByteArray::fromHex(query.value(1).toString().toLatin1());
        auto item = std::make_shared<Item>(QByteArray::fromHex(query.value(0).toString().toLatin1()), key,
                                           query.value(2).toULongLong(), query.value(3).toString());
        item->verified.store(query.value(4).toBool());
        // Locked for each row, not for the whole query, so that items() can read in between.
        QWriteLocker lock(&m_itemLock);
        m_items[key] = std::move(item);
    }
}

void AssetStorage::scan()
{
    // Files are recognised by name alone, whichever folder they lie in; links and files with other
    // names are left as they are.
    QDirIterator it(m_root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const auto match = assetFileRe().match(it.fileName());
        if (!match.hasMatch())
            continue;
        scanFile(path, QByteArray::fromHex(match.captured(1).toLatin1()), !match.captured(2).isEmpty());
    }
}

// Settles one file against the index. An unknown file is adopted if its content leads to its name
// and removed if it does not. For a known item the file supplies path and received size, and a
// second file for the same hash is reduced to one copy. A known item is hashed only when its size
// is complete and it is not yet verified.
void AssetStorage::scanFile(const QString& path, const QByteArray& hash, bool hasSuffix)
{
    ItemPtr item;
    {
        QReadLocker lock(&m_itemLock);
        const auto found = m_items.find(hash);
        if (found != m_items.end())
            item = found->second;
    }
    const uint64_t fileSize = static_cast<uint64_t>(QFileInfo(path).size());
    if (!item) {
        uint64_t bytesRead = 0;
        const QByteArray privateHash = privateHashFile(path, &bytesRead);
        if (privateHash.isEmpty())
            return; // unreadable now: the file is kept, only a proven mismatch deletes it
        if (publicHash(privateHash) != hash) {
            QFile::remove(path);
            return;
        }
        // The size is the count of bytes hashed. All fields are filled in before the item enters
        // the map, where other threads can find it.
        auto adopted = std::make_shared<Item>(privateHash, hash, bytesRead, QString());
        adopted->receivedSize.store(bytesRead);
        adopted->filePath = path;
        adopted->verified.store(true);
        {
            QWriteLocker lock(&m_itemLock);
            m_items[hash] = adopted;
        }
        addToSql(adopted);
        return;
    }
    if (item->filePath.isEmpty() || item->filePath == path) {
        item->filePath = path;
        item->receivedSize.store(fileSize);
    } else {
        Ferrow::Trace::info("Found duplicate asset files %s and %s", item->filePath.toUtf8().constData(),
                            path.toUtf8().constData());
        const uint64_t oldSize = static_cast<uint64_t>(QFileInfo(item->filePath).size());
        // The larger file wins; at equal size the new one wins only if it has a suffix. With 400
        // bytes in the old file and 1000 in the new, the old one goes and the received size
        // becomes 1000.
        const bool keepNew = fileSize > oldSize || (fileSize == oldSize && hasSuffix);
        if (keepNew) {
            Ferrow::Trace::info("Removing duplicate file %s", item->filePath.toUtf8().constData());
            QFile::remove(item->filePath);
            item->receivedSize.store(fileSize);
            item->filePath = path;
        } else {
            Ferrow::Trace::info("Removing duplicate file %s", path.toUtf8().constData());
            QFile::remove(path);
        }
        // Cleared whichever copy stays, so that a complete one is hashed again below.
        item->verified.store(false);
    }
    // A file of 600 bytes for an item of 1000 stays as a partial transfer, which a writer can
    // resume at offset 600.
    if (item->receivedSize.load() != item->size) {
        item->verified.store(false);
    } else if (!item->verified.load()) {
        const QByteArray privateHash = privateHashFile(item->filePath);
        // An empty hash means a failed read, for which setVerifiedPrivateHashBin would delete the
        // file.
        if (!privateHash.isEmpty()) {
            Ferrow::Trace::info("Verified asset %s", shortHexHash(item->publicHash).constData());
            setVerifiedPrivateHashBin(item, privateHash);
        }
    }
}

void AssetStorage::createDirectoryStructure()
{
    QDir root;
    if (!root.mkpath(m_root))
        Ferrow::Trace::error("AssetStorage::createDirectoryStructure # Failed to create %s", m_root.toUtf8().constData());
    const QDir dir(m_root);
    // Names run from 00 to ff, padded to two lower-case digits as in relativeFilePath: 10 becomes
    // 0a. For an existing folder mkdir returns false, which is ignored.
    for (int i = 0; i < 256; ++i)
        dir.mkdir(QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')));
}

void AssetStorage::handleMissingFiles()
{
    std::vector<QByteArray> missing;
    {
        QReadLocker lock(&m_itemLock);
        for (const auto& [hash, item] : m_items) {
            if (!item->filePath.isEmpty())
                continue;
            item->filePath = m_root + QLatin1Char('/') + relativeFilePath(hash, item->originalFilename);
            // Only items loaded as verified need an update; the rows of the others already say
            // false.
            if (item->verified.exchange(false))
                missing.push_back(hash);
        }
    }
    if (missing.empty())
        return;
    Ferrow::Trace::warning("AssetStorage::handleMissingFiles # %d asset file(s) recorded as verified are missing on "
                           "disk; marking them unverified in the DB",
                           static_cast<int>(missing.size()));
    m_sql->add([connection = m_sql.get(), missing = std::move(missing)] {
        for (const QByteArray& hash : missing) {
            QSqlQuery query = *connection->queries().query("UPDATE asset_files SET verified = ? WHERE public_hash = ?");
            query.bindValue(0, false);
            query.bindValue(1, QString::fromLatin1(hash.toHex()));
            if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
                throw std::runtime_error("SQL query failed");
        }
    });
}

} // namespace Korrin

#pragma once

#include "assets/AssetItem.h"

#include "ferrow/Condition.h"
#include "ferrow/Mutex.h"
#include "futures/Future.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace Ferrow {
class CacheManager;
}

namespace Korrin {

class AssetWriter;
class AssetWriterAsync;
class AssetWriterFile;
class AssetWriterSync;
class SqlConnection;

// The first 12 characters of the hash's lower-case hexadecimal form, for log texts.
QByteArray shortHexHash(const QByteArray& hash);

// The content-addressed asset store: every asset file once, named by its public hash, in 256 folders
// below the root, indexed by the table asset_files. Thread-safe; created only through create().
// Queued work holds the store weakly, so releasing the last reference ends it.
class AssetStorage : public std::enable_shared_from_this<AssetStorage> {
public:
    static constexpr int kHashSize = 32;
    // Assets above this size are refused unless the store is configured otherwise.
    static constexpr uint64_t kDefaultMaxAssetSize = uint64_t(1) << 40;
    // Bytes an asynchronous writer may hold queued before it refuses more.
    static constexpr uint64_t kDefaultMaxQueuedBytes = uint64_t(256) << 20;

    using Item = AssetItem;
    using ItemPtr = std::shared_ptr<Item>;
    using ItemMap = std::unordered_map<QByteArray, ItemPtr>;

    class DuplicateWriter : public std::runtime_error {
    public:
        DuplicateWriter() : std::runtime_error("Asset file is already being written to") {}
    };

    enum ImportFlag : unsigned { Move = 1 };
    using ImportFlags = unsigned;

    static std::shared_ptr<AssetStorage> create(const QString& directory, std::shared_ptr<SqlConnection> connection);
    ~AssetStorage();
    AssetStorage(const AssetStorage&) = delete;
    AssetStorage& operator=(const AssetStorage&) = delete;

    // Blocks until the start-up (load, scan, folders, missing files) has finished.
    void waitInit();

    static QByteArray privateHashData(const QByteArray& data);
    // Empty on failure (logged).
    static QByteArray privateHashFile(const QString& path, uint64_t* size = nullptr);
    static QByteArray publicHash(const QByteArray& privateHash);
    static QString relativeFilePath(const QByteArray& publicHash, const QString& originalFilename);
    static const QRegularExpression& assetFileRe();

    QString rootDir() const { return m_root; }
    uint64_t maxAssetSize() const { return m_maxAssetSize.load(); }
    void setMaxAssetSize(uint64_t bytes) { m_maxAssetSize.store(bytes); }
    uint64_t maxQueuedBytesPerWriter() const { return m_maxQueuedBytes.load(); }
    void setMaxQueuedBytesPerWriter(uint64_t bytes) { m_maxQueuedBytes.store(bytes); }

    ItemPtr item(const QByteArray& publicHash);
    ItemMap items() const;
    // Waits for the start-up, so that the set is complete.
    std::unordered_set<QByteArray> allPublicHashes();
    // Throws std::invalid_argument for a hash that is not 32 bytes or a size above the maximum.
    ItemPtr createOrFindItem(const QByteArray& privateHash, const QByteArray& publicHash, uint64_t size,
                             const QString& originalFilename);

    void addToSql(const ItemPtr& item);
    bool setVerifiedPrivateHashBin(const ItemPtr& item, const QByteArray& privateHash);
    void setReceivedSize(const ItemPtr& item, uint64_t size);
    void resetItemForRestart(const ItemPtr& item);
    void setWriter(const std::shared_ptr<AssetWriter>& writer);

    std::shared_ptr<AssetWriterSync> createAssetWriterSync(const QByteArray& publicHash, uint64_t offset);
    std::shared_ptr<AssetWriterAsync> createAssetWriterAsync(const QByteArray& publicHash, uint64_t offset,
                                                             uint32_t connectionId);
    std::shared_ptr<AssetWriterFile> createAssetWriterFile(const QByteArray& publicHash);
    Futures::Future<ItemPtr> importData(const QByteArray& data, const QString& originalFilename);
    Futures::Future<ItemPtr> importFile(const QString& path, const QString& originalFilename, ImportFlags flags);
    // On return the set holds the deleted and the unknown hashes; hashes of items still in use are removed.
    void deleteAssets(std::unordered_set<QByteArray>& publicHashes);
    static void deleteFiles(const QString& directory);

    Ostrel::Event<ItemPtr> onItemChanged;

private:
    AssetStorage(const QString& directory, std::shared_ptr<SqlConnection> connection);

    void init();
    void loadDb();
    void scan();
    void createDirectoryStructure();
    void handleMissingFiles();
    void scanFile(const QString& path, const QByteArray& hash, bool hasSuffix);
    void finishStartUp();
    void raiseChanged(const ItemPtr& item);
    // Under the read lock: throws when the item is verified or has a live writer; settles the offset.
    void prepareWriter(const ItemPtr& item, uint64_t offset, bool async);
    Futures::Future<ItemPtr> importDataTask(const QByteArray& data, const QString& originalFilename);
    Futures::Future<ItemPtr> importFileTask(const QString& path, const QString& originalFilename,
                                            ImportFlags flags);

    mutable QReadWriteLock m_itemLock;
    ItemMap m_items;
    const QString m_root;
    const std::shared_ptr<SqlConnection> m_sql;
    // Serialises the writer factories: check, restart and attach act as one step per item.
    Ferrow::Mutex m_factoryMutex;
    Ferrow::Mutex m_startUpMutex;
    Ferrow::Condition m_startUpCondition;
    std::atomic<bool> m_startUpDone{false};
    Ferrow::CacheManager* const m_cacheManager;
    std::atomic<uint64_t> m_maxAssetSize{kDefaultMaxAssetSize};
    std::atomic<uint64_t> m_maxQueuedBytes{kDefaultMaxQueuedBytes};
};

} // namespace Korrin

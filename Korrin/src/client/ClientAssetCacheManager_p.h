/*
 * Declares the private state behind the manager, the two error types that steer its retries and
 * the record kept for each asset. The timer starts a run on the main thread, which updates the
 * index and notes altered ids in two sets; a save on a background thread later empties these into
 * the database. The mutex guards what both threads touch, while gcRunning stays set across the
 * asynchronous phases, during which the mutex is not held.
 */
#pragma once

#include "client/ClientAssetCacheManager.h"
#include "locking/Mutex.h"

#include "futures/Future.h"
#include "futures/Promise.h"
#include "futures/Unit.h"

#include <QByteArray>
#include <QMetaObject>
#include <QSet>
#include <QSqlDatabase>
#include <QTimer>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace Ferrow {
class SingleShotTask;
}

namespace Korrin {

// A condition that lasts: the collection is disabled.
class PermanentGcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A condition that passes: the run is tried again after 2000 ms.
class TemporaryGcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is known of one asset. The first two fields are stored in the database; the generation has
// a meaning only within the process.
struct AssetIndexItem {
    bool currentlyOpen = false;
    int64_t lastUsed = 0; // seconds since 1970 UTC; 0 not set
    // Number of the last run that met the asset in storage or in an open replica; an entry behind
    // gcGeneration after the marking is dropped.
    uint64_t lastSeenGeneration = 0;
};

struct ClientAssetCacheManager::D {
    static constexpr int kRetryMs = 2000;
    static constexpr int kCheckSoonMs = 1000;
    // At most a minute passes between a completed collection and the next timed one.
    static constexpr int64_t kMaxNextCheckSeconds = 60;

    D(std::shared_ptr<AssetStorage> assetStorage, std::shared_ptr<ConnectionManager> connectionManager,
      std::shared_ptr<InProcessServerAssets> server, int64_t retentionSeconds);
    ~D();

    // This thread's connection to the index file.
    QSqlDatabase openDb();
    void load();
    void saveIndex();
    void runSaveTaskSync();
    std::vector<Replica> documentConnections() const;
    void startTimedRun();
    Futures::Future<Futures::Unit> fullGc(Flags flags);
    Futures::Future<Futures::Unit> fullGc1(Flags flags);
    static Futures::Future<Futures::Unit> fullGc2(const std::weak_ptr<ClientAssetCacheManager>& owner, Flags flags,
                                                  const QSet<QByteArray>& internal);
    // Phase 2 under the mutex; returns the save task when something changed.
    std::shared_ptr<Ferrow::SingleShotTask> collect(const std::shared_ptr<ClientAssetCacheManager>& self, Flags flags,
                                                    const QSet<QByteArray>& internal,
                                                    std::shared_ptr<Futures::Promise<Futures::Unit>>& saved);
    QString databaseName() const;

    // Set by create() after construction, so it is empty while the constructor runs.
    std::weak_ptr<ClientAssetCacheManager> owner;
    const std::shared_ptr<AssetStorage> assetStorage;
    const std::shared_ptr<ConnectionManager> connectionManager;
    const std::shared_ptr<InProcessServerAssets> server;
    // Raised at the start of each collection, so the first one works with 2.
    uint64_t gcGeneration LOCKING_GUARDED_BY(mutex) = 1;
    mutable Locking::Mutex mutex;
    std::unordered_map<QByteArray, AssetIndexItem> index LOCKING_GUARDED_BY(mutex);
    const int64_t retentionSeconds;
    QTimer gcTimer;
    QMetaObject::Connection gcConnection;
    std::deque<std::weak_ptr<Ferrow::SingleShotTask>> saveTasks LOCKING_GUARDED_BY(mutex);
    // Ids whose index entry differs from its row; the values are looked up in the index when
    // saving.
    std::unordered_set<QByteArray> changedIds LOCKING_GUARDED_BY(mutex);
    // Ids whose row is still to be deleted, although their entry has already left the index.
    std::unordered_set<QByteArray> removedIds LOCKING_GUARDED_BY(mutex);
    std::atomic<bool> gcRunning{false};
    ReplicaSource replicas;
    // Seconds since 1970 UTC; replaced by tests that let time pass.
    std::function<int64_t()> clock;
};

} // namespace Korrin

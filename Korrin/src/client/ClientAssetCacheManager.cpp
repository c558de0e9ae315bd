/*
 * Decides which files of an asset store can go and keeps the record for that in an SQLite table. A
 * run passes through fullGc, which admits one at a time, then fullGc1, which checks that server
 * and replicas can be judged, and, once the server has listed its ids, through fullGc2 into
 * collect, which marks, ages and deletes under the mutex. Changes gather in changedIds and
 * removedIds, and a background task has saveIndex write them. A completed collection starts the
 * timer for the next run. Waiting continuations hold the manager weakly, while a save task keeps
 * it alive.
 */
#include "client/ClientAssetCacheManager_p.h"

#include "assets/AssetCacheDebug.h"
#include "assets/AssetStorage.h"
#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnectionInternal.h"
#include "client/InProcessServerAssets.h"
#include "ferrow/BGThread.h"
#include "ferrow/SingleShotTask.h"
#include "ferrow/Sleep.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/Promise.h"
#include "locking/ScopedLock.h"
#include "ostrel/Node.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace Korrin {

namespace {

// The highest db_compat_version that load() accepts; a file with a larger one is refused.
constexpr int kSupportedCompatVersion = 0;

// Runs one statement and hands back the executed query. It stands before its first row, so callers
// must call next() before value(). A failure becomes a std::runtime_error that carries the
// statement, the file and the driver's message.
QSqlQuery execOrThrow(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw std::runtime_error(QStringLiteral("SQL query '%1' failed in SQLite DB '%2': %3")
                                     .arg(statement, db.databaseName(), query.lastError().text())
                                     .toStdString());
    return query;
}

// Numbers threads from 1 in the order in which they first ask. Qt lets a database connection be
// used only in the thread that created it, so openDb() builds this number into the connection
// name.
int threadNumber()
{
    static std::atomic<int> counter{0};
    // Initialised once per thread. The atomic counter keeps two threads from drawing the same
    // number: the first gets 0 + 1 = 1, the second 1 + 1 = 2.
    thread_local const int number = counter.fetch_add(1) + 1;
    return number;
}

} // namespace

// Connects the timer without starting it and loads the index last. An exception from load() leaves
// the constructor, so no manager exists without a readable index.
ClientAssetCacheManager::D::D(std::shared_ptr<AssetStorage> assetStorage_,
                              std::shared_ptr<ConnectionManager> connectionManager_,
                              std::shared_ptr<InProcessServerAssets> server_, int64_t retentionSeconds_)
    : assetStorage(std::move(assetStorage_))
    , connectionManager(std::move(connectionManager_))
    , server(std::move(server_))
    , retentionSeconds(retentionSeconds_)
    , clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    gcTimer.setSingleShot(true);
    // Exact remaining times: checkCache compares them with one second.
    gcTimer.setTimerType(Qt::PreciseTimer);
    // The handle is kept because disconnecting it is how finish() and a permanent error end the
    // timed runs. The timer can still be started after that, but its timeout then calls nothing.
    gcConnection = QObject::connect(&gcTimer, &QTimer::timeout, &gcTimer, [this] { startTimedRun(); },
                                    Qt::DirectConnection);
    // Without a connection manager the source stays empty. fullGc1() treats that differently from
    // a source that returns no replicas: the first refuses the run, the second lets it go on.
    if (connectionManager) {
        const std::weak_ptr<ConnectionManager> weak = connectionManager;
        replicas = [weak] {
            const std::shared_ptr<ConnectionManager> manager = weak.lock();
            return manager ? openReplicas(*manager) : std::vector<Replica>();
        };
    }
    load();
}

ClientAssetCacheManager::D::~D() = default;

// The absolute path is also what openDb() compares to tell one store's file from another's.
QString ClientAssetCacheManager::D::databaseName() const
{
    return QDir(assetStorage->rootDir()).absolutePath() + QStringLiteral("/assets.db");
}

// Returns an open connection for the calling thread, creating, redirecting or reopening it as
// needed. The thread with number 3 uses the name "ClientAssetCacheManager-3" for whichever store
// it works on.
QSqlDatabase ClientAssetCacheManager::D::openDb()
{
    const QString name = QStringLiteral("ClientAssetCacheManager-%1").arg(threadNumber());
    const QString file = databaseName();
    QSqlDatabase db;
    if (QSqlDatabase::contains(name)) {
        // The false keeps Qt from opening the connection here, before its file name has been
        // compared.
        db = QSqlDatabase::database(name, false);
        // The connection is per thread, not per store: one left on another store's file is moved here.
        if (db.databaseName() != file) {
            // A new database name has no effect on a connection that is already open, so it is
            // closed first and opened again below.
            db.close();
            db.setDatabaseName(file);
        }
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
    }
    if (!db.isOpen() && !db.open())
        throw std::runtime_error(QStringLiteral("Failed to open SQLite DB '%1': %2")
                                     .arg(file, db.lastError().text())
                                     .toStdString());
    return db;
}

// Creates the tables where they are absent and copies the rows into the index. The version is
// checked before asset_cache is created or read, so a file that is too new is refused before that.
void ClientAssetCacheManager::D::load()
{
    QSqlDatabase db = openDb();
    execOrThrow(db, QStringLiteral("CREATE TABLE IF NOT EXISTS asset_db (db_version INTEGER NOT NULL, "
                                   "db_compat_version INTEGER NOT NULL)"));
    QSqlQuery compat = execOrThrow(db, QStringLiteral("SELECT db_compat_version FROM asset_db"));
    if (compat.next()) {
        const int version = compat.value(0).toInt();
        // Each arg() fills the lowest marker left: the file's version goes to %1, the supported
        // one to %2 and the file name to %3, although %3 stands first in the text.
        if (version > kSupportedCompatVersion)
            throw std::runtime_error(QStringLiteral("Asset DB '%3' is too new version %1, we only support version %2")
                                         .arg(version)
                                         .arg(kSupportedCompatVersion)
                                         .arg(db.databaseName())
                                         .toStdString());
    } else {
        // No row means that the table is new, so it gets its version row now and later loads take
        // the branch above.
        execOrThrow(db, QStringLiteral("INSERT INTO asset_db (db_version, db_compat_version) VALUES (%1, %2)")
                            .arg(0)
                            .arg(kSupportedCompatVersion));
    }
    execOrThrow(db, QStringLiteral("CREATE TABLE IF NOT EXISTS asset_cache (id TEXT PRIMARY KEY NOT NULL, "
                                   "currently_open INTEGER NOT NULL, last_used INTEGER NOT NULL)"));
    QSqlQuery rows = execOrThrow(db, QStringLiteral("SELECT id, currently_open, last_used FROM asset_cache"));
    Locking::ScopedLock lock(mutex);
    while (rows.next()) {
        // Ids are hex text in the table and raw bytes in memory; saveIndex() converts them back
        // with toHex().
        AssetIndexItem& item = index[QByteArray::fromHex(rows.value(0).toString().toUtf8())];
        item.currentlyOpen = rows.value(1).toLongLong() != 0;
        item.lastUsed = rows.value(2).toLongLong();
        // Generation 0 lies below those collect() works with, the first being 2, so a loaded entry
        // counts as unseen until a run marks it.
        item.lastSeenGeneration = 0;
    }
}

std::vector<ClientAssetCacheManager::Replica> ClientAssetCacheManager::D::documentConnections() const
{
    return replicas ? replicas() : std::vector<Replica>();
}

// Called by the timer. Success needs no handling here, because collect() has then started the
// timer itself. The refusal of an overlapping run is a TemporaryGcError as well, so it too leads
// to another try after kRetryMs.
void ClientAssetCacheManager::D::startTimedRun()
{
    const std::weak_ptr<ClientAssetCacheManager> weak = owner;
    fullGc(Flags())
        .thenError(Futures::tag<PermanentGcError>,
                   [weak](const PermanentGcError& e) {
                       assetCacheDebug(Q_FUNC_INFO, "Disabling ClientAssetCacheManager: %s", e.what());
                       if (const auto manager = weak.lock())
                           QObject::disconnect(manager->d->gcConnection);
                       return Futures::Unit();
                   })
        .thenError(Futures::tag<TemporaryGcError>, [weak](const TemporaryGcError& e) {
            assetCacheDebug(Q_FUNC_INFO, "%s, trying again later", e.what());
            if (const auto manager = weak.lock())
                manager->d->gcTimer.start(kRetryMs);
            return Futures::Unit();
        });
}

// Lets one run in at a time: exchange() sets the flag and tells in the same step whether it was
// already set, so two callers cannot both get past it.
Futures::Future<Futures::Unit> ClientAssetCacheManager::D::fullGc(Flags flags)
{
    assetCacheDebug(Q_FUNC_INFO, "Collecting garbage (phase 0)");
    if (gcRunning.exchange(true))
        return Futures::makeFuture<Futures::Unit>(TemporaryGcError("GC is already running"));
    const std::weak_ptr<ClientAssetCacheManager> weak = owner;
    // ensure() acts on success and on failure, so a failed run does not block the following ones.
    // The refusal above returns before this point and therefore leaves the flag of the run in
    // progress alone.
    return fullGc1(flags).ensure([weak] {
        if (const auto manager = weak.lock())
            manager->d->gcRunning.store(false);
    });
}

// Checks the conditions before anything is changed. The error type matters to startTimedRun(): a
// temporary one schedules another try, a permanent one ends the timed runs.
Futures::Future<Futures::Unit> ClientAssetCacheManager::D::fullGc1(Flags flags)
{
    assetCacheDebug(Q_FUNC_INFO, "Collecting garbage (phase 1)");
    using Futures::makeFuture;
    using Futures::Unit;
    if (!server)
        return makeFuture<Unit>(PermanentGcError("Internal server is not running"));
    switch (server->readiness()) {
    case InProcessServerAssets::Readiness::Listing:
        return makeFuture<Unit>(
            TemporaryGcError("Couldn't find ServerDocumentsPtr or DB listing is still in progress"));
    case InProcessServerAssets::Readiness::NoStore:
        return makeFuture<Unit>(TemporaryGcError("DocumentStoragePtr is not ready"));
    case InProcessServerAssets::Readiness::NotJsonStore:
        return makeFuture<Unit>(PermanentGcError("Internal server is not using JSON storage"));
    case InProcessServerAssets::Readiness::Ready:
        break;
    }
    if (!flags.testFlag(SkipDocumentConnections)) {
        // Without the open replicas their assets would count as unused and be deleted.
        if (!replicas)
            return makeFuture<Unit>(PermanentGcError("Open document connections are not known"));
        for (const Replica& replica : documentConnections()) {
            if (replica.inProcess)
                continue;
            // From state 4 on a replica counts as failed. It may never become complete, so waiting
            // for it could hold up the collection indefinitely; collect() passes over it by the
            // same test.
            if (replica.connectionState >= 4) {
                assetCacheDebug(Q_FUNC_INFO, "Ignoring failed DocumentConnectionInternalPtr");
                continue;
            }
            // An incomplete replica may not list all its assets yet, and those left out would be
            // aged as unused.
            if (!replica.complete)
                return makeFuture<Unit>(TemporaryGcError("DocumentConnectionInternalPtr is not complete"));
        }
    }
    const std::weak_ptr<ClientAssetCacheManager> weak = owner;
    // The listing finishes later, and via() brings the continuation back to the main thread's
    // executor. Capturing the weak pointer lets the manager be destroyed in the meantime.
    return server->collectAssetIds().via(Varnet::beforeInput()).thenValue([weak, flags](QSet<QByteArray> internal) {
        return fullGc2(weak, flags, internal);
    });
}

// Static, because the manager may be gone by the time the listing arrives. The locked pointer then
// keeps it alive for the length of this call. The returned future is ready at once when there is
// nothing to save, otherwise it completes after the save task has run.
Futures::Future<Futures::Unit> ClientAssetCacheManager::D::fullGc2(const std::weak_ptr<ClientAssetCacheManager>& owner,
                                                                   Flags flags, const QSet<QByteArray>& internal)
{
    const std::shared_ptr<ClientAssetCacheManager> self = owner.lock();
    if (!self)
        return Futures::makeFuture<Futures::Unit>(PermanentGcError("ClientAssetCacheManager was deleted"));
    assetCacheDebug(Q_FUNC_INFO, "Collecting garbage (phase 2)");
    std::shared_ptr<Futures::Promise<Futures::Unit>> saved;
    try {
        if (const auto task = self->d->collect(self, flags, internal, saved)) {
            // Taken before the task is handed over, since from then on another thread may fulfil
            // the promise.
            auto done = saved->getFuture();
            Ferrow::BGThread::instance()->addTask(task);
            return done;
        }
    } catch (const TemporaryGcError& e) {
        return Futures::makeFuture<Futures::Unit>(e);
    }
    return Futures::makeFuture(Futures::Unit());
}

// Marks what open replicas use, then judges each stored asset, drops stale index entries and
// deletes what is due. The save task is returned and its promise put into saved; when nothing has
// to be written, the result is null and saved stays untouched.
std::shared_ptr<Ferrow::SingleShotTask>
ClientAssetCacheManager::D::collect(const std::shared_ptr<ClientAssetCacheManager>& self, Flags flags,
                                    const QSet<QByteArray>& internal,
                                    std::shared_ptr<Futures::Promise<Futures::Unit>>& saved)
{
    Locking::ScopedLock lock(mutex);
    // A new number makes all earlier marks out of date at once, with no need to reset the entries.
    ++gcGeneration;
    if (!flags.testFlag(SkipDocumentConnections)) {
        for (const Replica& replica : documentConnections()) {
            if (replica.inProcess || replica.connectionState >= 4)
                continue;
            // Checked again although fullGc1() did so, because replicas may have been opened or
            // changed while the server was listing. Throwing here is still before any deletion;
            // marks already made stay in changedIds for a later save.
            if (!replica.complete)
                throw TemporaryGcError("DocumentConnectionInternalPtr is not complete");
            if (!replica.hasAssetContainer)
                throw TemporaryGcError("AssetContainer not found");
            for (const QByteArray& hash : replica.assetHashes) {
                // Assets the internal server references are kept out of the index, so an open
                // replica does not bring them in either.
                if (internal.contains(hash))
                    continue;
                AssetIndexItem& entry = index[hash];
                entry.lastSeenGeneration = gcGeneration;
                // Only the change from closed to open is recorded, so an asset that stays open
                // causes no write on each run.
                if (!entry.currentlyOpen) {
                    entry.currentlyOpen = true;
                    changedIds.insert(hash);
                }
            }
        }
    }

    const int64_t now = clock();
    // Upper limit for the pause; assets that expire sooner shorten it below.
    int64_t nextCheck = kMaxNextCheckSeconds;
    std::unordered_set<QByteArray> toDelete;
    for (const auto& [hash, record] : assetStorage->items()) {
        const QByteArray shortHash = shortHexHash(hash);
        assetCacheDebug(Q_FUNC_INFO, "  Asset %s (%lld) [%s]", shortHash.constData(),
                        static_cast<long long>(record->size), qPrintable(record->originalFilename));
        if (!flags.testFlag(IncludeUnverified) && !record->verified.load()) {
            assetCacheDebug(Q_FUNC_INFO, "    Not verified");
            continue;
        }
        // The server's reference alone keeps the asset. Its entry goes, so if the reference ends
        // later, the asset starts with a fresh entry and a full retention.
        if (internal.contains(hash)) {
            if (index.erase(hash))
                removedIds.insert(hash);
            assetCacheDebug(Q_FUNC_INFO, "    Used by the internal server");
            continue;
        }
        AssetIndexItem& entry = index[hash];
        // At this point only the replica loop above can have set the current generation, so
        // equality means that the asset is in use.
        if (entry.lastSeenGeneration == gcGeneration) {
            assetCacheDebug(Q_FUNC_INFO, "    Used by an open document connection");
            continue;
        }
        entry.lastSeenGeneration = gcGeneration;
        // Open at the last look but no longer: the retention counts from now, not from when the
        // asset was opened. Under SkipDocumentConnections nothing was marked, so assets still open
        // take this path as well.
        if (entry.currentlyOpen) {
            entry.currentlyOpen = false;
            entry.lastUsed = now;
            changedIds.insert(hash);
        }
        // A new entry has no time yet. Left at 0, its age would be the whole time since 1970 and
        // the asset would be due immediately.
        if (entry.lastUsed == 0) {
            entry.lastUsed = now;
            changedIds.insert(hash);
        }
        const int64_t age = now - entry.lastUsed;
        // With a retention of 600 s, an age of 590 leaves remaining = 10 and pulls nextCheck from
        // 60 to 10; an age of exactly 600 is due. Remaining is at least 1 here, so the timer never
        // gets 0.
        if (age < retentionSeconds) {
            const int64_t remaining = retentionSeconds - age;
            nextCheck = std::min(nextCheck, remaining);
            assetCacheDebug(Q_FUNC_INFO, "    Should be deleted in %ld, now: %ld, last used: %ld", long(remaining),
                            long(now), long(entry.lastUsed));
        } else {
            assetCacheDebug(Q_FUNC_INFO, "    Due for deletion, unused for %ld s", long(age));
            toDelete.insert(hash);
        }
    }
    // Entries without the current mark were met neither in an open replica nor in the pass over
    // the store. An entry for an open asset that is absent from storage carries the mark and
    // stays.
    for (auto it = index.begin(); it != index.end();) {
        if (it->second.lastSeenGeneration < gcGeneration) {
            assetCacheDebug(Q_FUNC_INFO, "%s is in the DB but not in storage, removing from DB",
                            shortHexHash(it->first).constData());
            // The id is copied before the erase, which destroys the key; erase() returns the next
            // valid position.
            removedIds.insert(it->first);
            it = index.erase(it);
        } else {
            ++it;
        }
    }
    assetStorage->deleteAssets(toDelete);
    for (const QByteArray& hash : toDelete) {
        index.erase(hash);
        removedIds.insert(hash);
    }
    // nextCheck lies between 1 and 60, so the product is at most 60000 ms and fits an int. After
    // finish() has disconnected the timer, this start has no effect.
    gcTimer.start(int(nextCheck * 1000));
    // The sets may also hold ids that an earlier save could not write, so such leftovers lead to a
    // new task even if this run changed nothing.
    if (changedIds.empty() && removedIds.empty())
        return nullptr;

    saved = std::make_shared<Futures::Promise<Futures::Unit>>();
    // The task holds the manager strongly, so the index and its mutex outlive the write. saveTasks
    // keeps only weak pointers, as a strong one would close a cycle between manager and task.
    auto task = std::make_shared<Ferrow::SingleShotTask>([self, saved]() mutable {
        try {
            self->d->saveIndex();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientAssetCacheManager # %s", e.what());
        }
        // Set after a failed save too, otherwise finish() would wait forever. The run still counts
        // as successful, and the ids that were not written are back in their sets.
        saved->setValue(Futures::Unit());
        // The manager is released on the main thread, where its timer lives.
        Varnet::beforeInput()->add([keep = std::move(self)] {});
    });
    // Tasks that no longer exist are dropped from the old end, so the queue does not grow with
    // each run.
    while (!saveTasks.empty() && saveTasks.front().expired())
        saveTasks.pop_front();
    saveTasks.push_back(task);
    return task;
}

// Takes the pending changes under the mutex and does the slow database work without it, so a
// collection on the main thread need not wait for the disk. Throws only when the file cannot be
// opened, after putting the ids back.
void ClientAssetCacheManager::D::saveIndex()
{
    std::unordered_set<QByteArray> removed;
    std::unordered_map<QByteArray, AssetIndexItem> changed;
    {
        Locking::ScopedLock lock(mutex);
        if (changedIds.empty() && removedIds.empty())
            return;
        removed.swap(removedIds);
        for (const QByteArray& hash : changedIds) {
            // An id may have been changed and then removed from the index before this save; it has
            // no entry left to write and is skipped.
            const auto found = index.find(hash);
            if (found != index.end())
                changed.emplace(hash, found->second);
        }
        changedIds.clear();
    }
    // What could not be written goes back into the sets for the next save.
    std::unordered_set<QByteArray> failedRemoved;
    std::unordered_set<QByteArray> failedChanged;
    // Locks the mutex itself, so it must be called without it. Inserting merges the failed ids
    // with those that a run has added in the meantime.
    const auto putBack = [&] {
        Locking::ScopedLock lock(mutex);
        removedIds.insert(failedRemoved.begin(), failedRemoved.end());
        changedIds.insert(failedChanged.begin(), failedChanged.end());
    };
    QSqlDatabase db;
    try {
        db = openDb();
    } catch (...) {
        failedRemoved = removed;
        for (const auto& entry : changed)
            failedChanged.insert(entry.first);
        putBack();
        throw;
    }
    // Without a transaction SQLite commits each statement by itself, so the work goes on after the
    // warning.
    if (!db.transaction())
        Ferrow::Trace::warning("ClientAssetCacheManager # Failed to start transaction");
    // Deletions come before insertions: an id that was removed and then indexed again before this
    // save is in both sets, and its new row must not be deleted.
    if (!removed.empty()) {
        QStringList ids;
        // toHex() yields only digits and the letters a to f, so the quoted ids need no escaping:
        // the bytes 0A FF become '0aff'.
        for (const QByteArray& hash : removed)
            ids.append(QLatin1Char('\'') + QString::fromLatin1(hash.toHex()) + QLatin1Char('\''));
        const QString statement = QStringLiteral("DELETE FROM asset_cache WHERE id IN (%1)").arg(ids.join(QLatin1Char(',')));
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            Ferrow::Trace::error("Failed to execute %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            failedRemoved = removed;
        }
    }
    if (!changed.empty()) {
        const QString statement = QStringLiteral(
            "INSERT OR REPLACE INTO asset_cache (id, currently_open, last_used) VALUES (:id, :open, :last)");
        QSqlQuery query(db);
        if (!query.prepare(statement)) {
            Ferrow::Trace::error("Failed to execute %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            for (const auto& entry : changed)
                failedChanged.insert(entry.first);
        } else {
            // The statement is prepared once and bound anew for each entry. A row that fails is
            // noted for the next save and does not stop the rest.
            for (const auto& [hash, entry] : changed) {
                query.bindValue(QStringLiteral(":id"), QString::fromLatin1(hash.toHex()));
                query.bindValue(QStringLiteral(":open"), entry.currentlyOpen ? 1 : 0);
                query.bindValue(QStringLiteral(":last"), qint64(entry.lastUsed));
                if (!query.exec()) {
                    Ferrow::Trace::error("Failed to execute %s: %s", qPrintable(statement),
                                         qPrintable(query.lastError().text()));
                    failedChanged.insert(hash);
                }
            }
        }
    }
    // A failed commit leaves no statement certain, so all ids go back, including those whose
    // statements succeeded. Writing them again is harmless to the rows, as DELETE and INSERT OR
    // REPLACE can be repeated.
    if (!db.commit()) {
        Ferrow::Trace::warning("ClientAssetCacheManager # Failed to commit transaction: %s",
                               qPrintable(db.lastError().text()));
        failedRemoved = removed;
        for (const auto& entry : changed)
            failedChanged.insert(entry.first);
    }
    putBack();
}

// Runs the queued saves in the calling thread, newest first. One save writes all that is pending,
// so the older tasks usually find empty sets and just fulfil their promises.
void ClientAssetCacheManager::D::runSaveTaskSync()
{
    for (;;) {
        std::shared_ptr<Ferrow::SingleShotTask> task;
        {
            Locking::ScopedLock lock(mutex);
            if (saveTasks.empty())
                return;
            // The entry is taken out under the mutex, but the task runs after it is released,
            // because saveIndex() locks the same mutex.
            task = saveTasks.back().lock();
            saveTasks.pop_back();
        }
        if (task)
            task->runNow(true);
    }
}

ClientAssetCacheManager::ClientAssetCacheManager(std::shared_ptr<AssetStorage> assetStorage,
                                                 std::shared_ptr<ConnectionManager> connectionManager,
                                                 std::shared_ptr<InProcessServerAssets> server, int64_t retentionSeconds)
    : d(std::make_unique<D>(std::move(assetStorage), std::move(connectionManager), std::move(server),
                            retentionSeconds))
{
}

std::shared_ptr<ClientAssetCacheManager> ClientAssetCacheManager::create(std::shared_ptr<AssetStorage> assetStorage,
                                                                         std::shared_ptr<ConnectionManager> connectionManager,
                                                                         std::shared_ptr<InProcessServerAssets> server,
                                                                         int64_t retentionSeconds)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ClientAssetCacheManager> manager(new ClientAssetCacheManager(
        std::move(assetStorage), std::move(connectionManager), std::move(server), retentionSeconds));
    // Can be set only now that a shared_ptr exists. The runs and checkCache() reach the manager
    // through this pointer and would find it expired before.
    manager->d->owner = manager;
    return manager;
}

ClientAssetCacheManager::~ClientAssetCacheManager()
{
    d->runSaveTaskSync();
}

// Moves the next run forward after the current node update. Many calls in a row lead to one run,
// and the manager may be destroyed before the callback comes.
void ClientAssetCacheManager::checkCache()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::weak_ptr<ClientAssetCacheManager> weak = d->owner;
    if (weak.expired())
        return;
    Ostrel::Node::invokeAfterUpdate([weak] {
        const auto manager = weak.lock();
        if (!manager)
            return;
        QTimer& timer = manager->d->gcTimer;
        // A timer that fires soon enough is left alone; restarting it would let frequent calls
        // postpone the run again and again. With 300 ms left it stays, with 40000 ms left it is
        // set to 1000.
        if (timer.isActive() && timer.remainingTime() <= D::kCheckSoonMs)
            return;
        timer.start(D::kCheckSoonMs);
    });
}

// Blocks the main thread until the last run has ended. Any error, a refusal because another run is
// active included, is logged and turned into success, so the wait ends in that case too.
void ClientAssetCacheManager::finish()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Done first, so that the events processed below cannot start a timed run.
    QObject::disconnect(d->gcConnection);
    auto run = d->fullGc(Flags(IncludeUnverified) | Flags(SkipDocumentConnections))
                   .thenError([](const Futures::exception_wrapper& e) {
                       assetCacheDebug(Q_FUNC_INFO, "%s", e.what().c_str());
                       return Futures::Unit();
                   });
    // A plain wait would deadlock: the second phase is queued on the main thread's executor, which
    // is this thread. The loop therefore serves events, that executor and the node queue by hand,
    // with a short sleep to spare the processor.
    while (!run.isReady()) {
        QCoreApplication::processEvents();
        Varnet::beforeInput()->run(0.05, 0.05);
        Ostrel::Node::processQueue();
        Ferrow::Sleep::sleepMs(1);
    }
    // The run above has waited for its own save only; tasks of earlier runs may still be queued.
    d->runSaveTaskSync();
}

// Builds a snapshot, so the result does not follow later changes of the documents. Connections
// without a core or handler and null documents are left out.
std::vector<ClientAssetCacheManager::Replica> ClientAssetCacheManager::openReplicas(const ConnectionManager& connectionManager)
{
    std::vector<Replica> result;
    for (const std::shared_ptr<ClientToServerConnection>& connection : connectionManager.connections()) {
        const std::shared_ptr<ClientToServerConnectionInternal> core = connection ? connection->core() : nullptr;
        const std::shared_ptr<ClientDocumentHandler> handler = core ? core->documentHandler() : nullptr;
        if (!handler)
            continue;
        for (const std::shared_ptr<DocumentConnectionInternal>& document : handler->documentConnections()) {
            if (!document)
                continue;
            Replica replica;
            const std::shared_ptr<ClientToServerConnectionInternal> own = document->clientToServerConnectionInternal();
            replica.inProcess = own && own->url() == ClientToServerConnection::internalUrl();
            replica.connectionState = document->state();
            replica.complete = document->isComplete();
            // A replica without a container is still reported, with hasAssetContainer false.
            // collect() then puts the run off instead of taking the replica for one that uses no
            // assets.
            if (AssetContainer* container = document->assets()) {
                replica.hasAssetContainer = true;
                for (Ostrel::Attribute* attribute : container->attributes()) {
                    // The container may hold other attributes; whatever is not an asset node gives
                    // null here and is skipped.
                    auto* element = dynamic_cast<Element*>(attribute);
                    if (AssetNode* node = element ? element->asAssetNode() : nullptr)
                        replica.assetHashes.push_back(node->publicHashBin());
                }
            }
            result.push_back(std::move(replica));
        }
    }
    return result;
}

void ClientAssetCacheManager::setReplicaSource(ReplicaSource source)
{
    FERROW_ASSERT_MAIN_THREAD();
    // collect() reads the source under this mutex, so it cannot be exchanged in the middle of a
    // collection.
    Locking::ScopedLock lock(d->mutex);
    d->replicas = std::move(source);
}

} // namespace Korrin

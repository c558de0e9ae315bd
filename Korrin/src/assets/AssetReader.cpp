/*
 * Streams files from the asset store to a peer, paced by how much the transport still has queued.
 * addReadJob() queues a job and wakes the task; doTask() then gives the first job turns in work(),
 * one chunk each, until its byte budget is spent, and sleeps until wake() is called. m_jobs owns
 * the jobs, while m_jobsByHash only points to those that a new request may still join. A job's end
 * travels through its promise, whose continuations inform the peer and the listeners. Where locks
 * nest, the order is m_sendMutex, m_mutex, then the job's mutex.
 */
#include "assets/AssetReader.h"

#include "assets/MessageAssetDataChunk.h"
#include "assets/MessageAssetDataChunkError.h"
#include "brisko/BundleCore.h"
#include "ferrow/BGThread.h"
#include "locking/ScopedLock.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "tolvik/TransportManager.h"

#include <QFileInfo>

#include <algorithm>
#include <set>
#include <vector>

namespace Korrin {

namespace {

void sendChunkError(Tolvik::TransportManager& transport, const QByteArray& hash, const QString& text)
{
    MessageAssetDataChunkError message;
    message.hash = hash;
    message.code = MessageAssetDataChunkError::Failure;
    message.text = text;
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 0);
    message.write(writer);
    transport.send(STREAM_ASSET_DATA, bundle.bytes());
}

// The hash of a queued bundle holding one 804 chunk; empty for anything else (805s stay queued).
QByteArray chunkHash(const QByteArray& bundle)
{
    // A bundle that cannot be parsed counts as no chunk, so linkResumed() leaves it in the queue.
    try {
        Brisko::BundleCore core(bundle);
        MessageReader reader(core, nullptr, 0);
        if (reader.atEnd() || reader.readMessageType() != MESSAGE_ASSET_DATA_CHUNK)
            return QByteArray();
        MessageAssetDataChunk chunk;
        chunk.readSharingBundle(reader); // the hash only: the chunk's bytes are not copied
        return chunk.hash;
    } catch (const std::exception&) {
        return QByteArray();
    }
}

} // namespace

AssetReader::Job::Job(AssetStorage::ItemPtr item_, uint64_t offset_) : item(std::move(item_)), offset(offset_) {}

// Makes sure that nobody waits for ever on a job that is dropped unsettled. For a settled job this
// does nothing.
AssetReader::Job::~Job()
{
    fail(QStringLiteral("Operation interrupted"));
}

// The first outcome wins: after fail("x") the destructor's own message is swallowed here. Call it
// with m_mutex released, as continuations of the future may run inside it.
void AssetReader::Job::fail(const QString& message)
{
    try {
        finished.setException(std::runtime_error(message.toStdString()));
    } catch (const Futures::PromiseAlreadySatisfied&) {
    }
}

AssetReader::AssetReader(const std::shared_ptr<Tolvik::TransportManager>& transport)
    : Ferrow::Task(kDefaultPriority), m_transport(transport), m_bgThread(Ferrow::BGThread::instance())
{
}

AssetReader::~AssetReader()
{
    // Pending jobs fail with "Operation interrupted" as they are destroyed.
    JobQueue jobs;
    {
        // The weak pointers to the reader have expired by now, so these jobs send no chunk error
        // and raise no event; only holders of their futures learn of the failure.
        Ferrow::MutexLocker lock(m_mutex);
        jobs.swap(m_jobs);
        m_jobsByHash.clear();
    }
}

std::shared_ptr<AssetReader> AssetReader::create(const std::shared_ptr<Tolvik::TransportManager>& transport)
{
    std::shared_ptr<AssetReader> reader(new AssetReader(transport));
    // The listener needs a weak pointer to the finished object, which a constructor cannot supply.
    // Being weak, it does not let the transport keep the reader alive.
    std::weak_ptr<AssetReader> weak = reader;
    transport->windowEvent.addListener(weak, [weak](int window) {
        if (const auto self = weak.lock())
            self->onWindow(window);
    });
    return reader;
}

void AssetReader::onWindow(int window)
{
    const auto transport = m_transport.lock();
    if (!transport) {
        setState(State::Done);
        return;
    }
    const qint64 queued = transport->bytesInWriteStream(STREAM_ASSET_DATA);
    Ferrow::MutexLocker lock(m_mutex);
    // Stored even when no wake-up follows, since the next pass computes its budget from it.
    m_window.store(window);
    if (!m_jobs.empty() && queued < window)
        wake();
}

void AssetReader::wake()
{
    m_wakeRequested = true;
    // The due time is set before the pool is told to look at it again; the other way round, the
    // pool could still see the long sleep.
    scheduleFromNowSecs(0.0);
    m_bgThread->reschedule(std::static_pointer_cast<Ferrow::Task>(shared_from_this()));
}

Futures::Future<Futures::Unit> AssetReader::addReadJob(const AssetStorage::ItemPtr& item, uint64_t offset,
                                                      float priority)
{
    Ferrow::MutexLocker lock(m_mutex);
    // A request that joins a pending job gets that job's future; its own offset and priority are
    // ignored. A cancelled or cut job has already left this map, so a new job for the same hash
    // can be queued while the old one is being wound up.
    const auto existing = m_jobsByHash.find(item->publicHash);
    if (existing != m_jobsByHash.end())
        return existing->second->finished.getFuture();

    auto job = std::make_unique<Job>(item, offset);
    auto result = job->finished.getFuture();
    const QByteArray hash = item->publicHash;
    // Raised before the continuation below is attached, so listeners see true before the false
    // that ends the job.
    onSending.raise(hash, true);
    std::weak_ptr<AssetReader> weak = std::static_pointer_cast<AssetReader>(shared_from_this());
    // Attached before the job is queued, so no outcome is missed. A failure sends the chunk error
    // first; the event with false follows on success and failure alike.
    job->finished.getFuture()
        .thenError([weak, hash](Futures::exception_wrapper error) {
            const auto self = weak.lock();
            if (!self || !error.get_exception())
                return;
            const auto transport = self->m_transport.lock();
            if (!transport)
                return;
            sendChunkError(*transport, hash, QString::fromStdString(error.what()));
        })
        .ensure([weak, hash] {
            if (const auto self = weak.lock())
                self->onSending.raise(hash, false);
        });

    Job* raw = job.get();
    m_jobsByHash.emplace(hash, raw);
    m_jobs.emplace(priority, std::move(job)); // after every job of equal priority
    // Only the first job hands the task to the pool. Later the task is already there, perhaps
    // asleep, and just has to be woken.
    if (m_jobs.size() == 1 && state() == State::New) {
        setState(State::Running);
        m_bgThread->addTask(shared_from_this());
    } else {
        wake();
    }
    return result;
}

// Searches by address, because a job does not know its priority and several may share one. Callers
// use the result unchecked, so the job must still be in m_jobs.
AssetReader::JobQueue::iterator AssetReader::findJob(const Job* job)
{
    return std::find_if(m_jobs.begin(), m_jobs.end(), [job](const auto& entry) { return entry.second.get() == job; });
}

void AssetReader::cancelReadJob(const QByteArray& publicHash, const QString& reason)
{
    std::unique_ptr<Job> cancelled;
    {
        Ferrow::MutexLocker lock(m_mutex);
        const auto byHash = m_jobsByHash.find(publicHash);
        if (byHash == m_jobsByHash.end())
            return;
        Job* job = byHash->second;
        m_jobsByHash.erase(byHash);
        {
            Ferrow::MutexLocker jobLock(job->mutex);
            // The pass is using this job with m_mutex released, so it must not be destroyed here.
            // It is only marked, and doTask() ends it after the current turn, unless that turn
            // settles the job.
            if (job->running) {
                job->cancelled = true;
                job->cancelReason = reason;
                return;
            }
        }
        const auto it = findJob(job);
        cancelled = std::move(it->second);
        m_jobs.erase(it);
    }
    cancelled->fail(reason);
}

void AssetReader::stop()
{
    setState(State::Done);
    // Has to come before the jobs are taken: a running pass holds a plain pointer to its job. The
    // reader is still alive here, so the jobs destroyed at the end can still send their chunk
    // errors.
    m_bgThread->removeTask(shared_from_this(), true, true);
    JobQueue jobs;
    {
        Ferrow::MutexLocker lock(m_mutex);
        jobs.swap(m_jobs);
        m_jobsByHash.clear();
    }
}

void AssetReader::linkResumed()
{
    const auto transport = m_transport.lock();
    if (!transport)
        return;
    const QString reason = QStringLiteral("Transfer cut by a lost link");
    std::vector<std::unique_ptr<Job>> ended;
    std::set<QByteArray> cut;
    {
        // A chunk on its way to the transport is queued before the drop, and none of a cut job follows it.
        Locking::ScopedLock sending(m_sendMutex);
        transport->dropQueuedBundles(STREAM_ASSET_DATA, [&cut](const QByteArray& bundle) {
            const QByteArray hash = chunkHash(bundle);
            if (hash.isEmpty())
                return false;
            cut.insert(hash);
            return true;
        });
        Ferrow::MutexLocker lock(m_mutex);
        for (auto byHash = m_jobsByHash.begin(); byHash != m_jobsByHash.end();) {
            Job* job = byHash->second;
            // Nothing of this job has reached the transport, so the peer has no gap to notice and
            // the job may stay.
            if (!job->sent) {
                ++byHash;
                continue;
            }
            // This job's own failure will inform the peer; left in the set, the hash would cause a
            // second error.
            cut.erase(byHash->first);
            // Set while m_sendMutex is held: a pass waiting in work() with a finished chunk sees
            // it and does not send.
            job->cut = true;
            byHash = m_jobsByHash.erase(byHash);
            Ferrow::MutexLocker jobLock(job->mutex);
            if (job->running) {
                // The pass ends it when its current turn returns.
                job->cancelled = true;
                job->cancelReason = reason;
                continue;
            }
            const auto it = findJob(job);
            ended.push_back(std::move(it->second));
            m_jobs.erase(it);
        }
    }
    for (const auto& job : ended)
        job->fail(reason); // its failure sends the chunk error
    ended.clear();
    // Transfers whose last chunks were dropped after their jobs had finished end here.
    for (const QByteArray& hash : cut)
        sendChunkError(*transport, hash, reason);
    Ferrow::MutexLocker lock(m_mutex);
    if (!m_jobs.empty() && state() == State::Running)
        wake();
}

AssetReader::Stats AssetReader::collectStats() const
{
    Stats stats;
    Ferrow::MutexLocker lock(m_mutex);
    if (m_jobs.empty())
        return stats;
    // The name shown is that of the job with the highest priority.
    const auto& first = m_jobs.begin()->second->item;
    stats.name = first->originalFilename.isEmpty() ? QString::fromLatin1(shortHexHash(first->publicHash))
                                                   : first->originalFilename;
    stats.jobs = static_cast<int>(m_jobs.size());
    // An offset beyond the end counts as nothing left: with size 100 and offset 120 this adds 100
    // - 100 = 0, where a plain subtraction would wrap around.
    for (const auto& entry : m_jobs)
        stats.bytesLeft += entry.second->item->size - std::min(entry.second->offset, entry.second->item->size);
    return stats;
}

void AssetReader::doTask()
{
    const auto transport = m_transport.lock();
    if (!transport) {
        setState(State::Done);
        return;
    }
    {
        Ferrow::MutexLocker lock(m_mutex);
        // Cleared before the queue is measured, so a wake-up arriving from here on is still seen
        // when the pass chooses its next due time.
        m_wakeRequested = false;
    }
    const qint64 queued = transport->bytesInWriteStream(STREAM_ASSET_DATA);
    const int window = m_window.load();
    if (queued < window) {
        // Fills the queue to one and a half windows: with a window of 16384 and 4000 bytes queued,
        // the budget is 24576 - 4000 = 20576. As queued is below the window, at least half a
        // window is available.
        int budget = static_cast<int>(window * 1.5 - static_cast<double>(queued));
        Ferrow::MutexLocker lock(m_mutex);
        while (budget > 0 && !m_jobs.empty()) {
            // Chosen anew each turn, so a job of higher priority added during work() goes next.
            Job* job = m_jobs.begin()->second.get();
            {
                Ferrow::MutexLocker jobLock(job->mutex);
                // Must be set before m_mutex is released: it keeps cancelReadJob() and
                // linkResumed() from taking the job away while work() uses the pointer.
                job->running = true;
            }
            lock.unlock();
            const bool done = work(*transport, *job, budget);
            lock.relock();
            if (!done) {
                bool cancelled;
                QString reason;
                {
                    Ferrow::MutexLocker jobLock(job->mutex);
                    job->running = false;
                    cancelled = job->cancelled;
                    if (cancelled)
                        reason = job->cancelReason;
                }
                // m_mutex is held again, so no new cancellation can slip in between this check and
                // the removal. A job not cancelled stays queued and continues at its advanced
                // offset.
                if (cancelled) {
                    const auto it = findJob(job);
                    std::unique_ptr<Job> owned = std::move(it->second);
                    m_jobs.erase(it);
                    lock.unlock();
                    owned->fail(reason);
                    owned.reset();
                    lock.relock();
                }
                continue;
            }
            const auto byHash = m_jobsByHash.find(job->item->publicHash);
            // After a cancellation or a cut, the entry may belong to a newer job for the same
            // hash, which has to stay.
            if (byHash != m_jobsByHash.end() && byHash->second == job)
                m_jobsByHash.erase(byHash);
            const auto it = findJob(job);
            std::unique_ptr<Job> owned = std::move(it->second);
            m_jobs.erase(it);
            lock.unlock();
            // A resumption dropped the last chunks of a job that had just sent them: its end tells the peer.
            if (owned->cut && owned->completed) {
                // No other thread reaches the job any more; its lock is taken for the reason all the same.
                Ferrow::MutexLocker jobLock(owned->mutex);
                sendChunkError(*transport, owned->item->publicHash, owned->cancelReason);
            }
            owned.reset();
            lock.relock();
        }
        // Jobs left over when the budget ran out sleep too, until onWindow() finds room. The flag
        // is read under m_mutex, so a wake-up falls either before this choice or after it, and
        // neither is lost.
        scheduleFromNowSecs(m_wakeRequested ? 0.0 : kSleepSecs);
    } else {
        Ferrow::MutexLocker lock(m_mutex);
        scheduleFromNowSecs(m_wakeRequested ? 0.0 : kSleepSecs);
    }
}

// Gives a job one turn and returns true once it is settled, by success or failure, so that
// doTask() removes it. False means there is more to send or the job was cut. Runs with m_mutex
// released.
bool AssetReader::work(Tolvik::TransportManager& transport, Job& job, int& budget)
{
    const auto& item = job.item;
    const QString name = QFileInfo(item->filePath).fileName();
    // Opened on the first turn and kept open. The seek is needed only here, as each read then
    // moves the file position along with the offset.
    if (!job.file.isOpen()) {
        job.file.setFileName(item->filePath);
        if (!job.file.open(QIODevice::ReadOnly)) {
            job.fail(QStringLiteral("Failed to open %1: %2").arg(name, job.file.errorString()));
            return true;
        }
        if (job.offset != 0 && !job.file.seek(static_cast<qint64>(job.offset))) {
            job.fail(QStringLiteral("Failed to seek %1: %2").arg(name, job.file.errorString()));
            return true;
        }
    }
    // Reached when a transfer resumes at its very end or the item is empty: it succeeds without
    // sending a chunk.
    if (job.offset >= item->size) {
        try {
            job.finished.setValue(Futures::Unit{});
        } catch (const Futures::PromiseAlreadySatisfied&) {
        }
        return true;
    }
    // Budget and remainder are both above zero here, so at least one byte is requested and a read
    // of 0 can only mean that the file is shorter than the item.
    const qint64 want = static_cast<qint64>(std::min<uint64_t>(static_cast<uint64_t>(budget), item->size - job.offset));
    // The file is read straight into the message's bundle, with no buffer of its own in between.
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 0);
    char* room = MessageAssetDataChunk::writeWithRoom(writer, item->publicHash, job.offset, static_cast<uint32_t>(want));
    const qint64 got = job.file.read(room, want);
    if (got <= 0) {
        const QString error = got == 0 || job.file.atEnd() ? QStringLiteral("Unexpected end of file")
                                                             : job.file.errorString();
        job.fail(QStringLiteral("Failed to read from %1: %2").arg(name, error));
        return true;
    }
    // The bundle already announces the requested length, so it cannot carry fewer bytes. With
    // 10000 wanted and 6000 read, a new one is built for the 6000; they are copied out first, as
    // replacing the bundle ends the life of the room.
    if (got < want) {
        // A short read: the chunk carries what was read, the next pass reads on.
        MessageAssetDataChunk chunk;
        chunk.hash = item->publicHash;
        chunk.offset = job.offset;
        chunk.data = QByteArray(room, static_cast<int>(got));
        Brisko::BundleCore shorter;
        MessageWriter shortWriter(shorter, nullptr, 0);
        chunk.write(shortWriter);
        bundle = shorter;
    }
    {
        // Test, send and mark form one step against linkResumed(): a chunk is either queued before
        // the drop or not sent at all. When cut is seen here, cancelled is set too, so doTask()
        // ends the job instead of trying again.
        Locking::ScopedLock sending(m_sendMutex);
        if (job.cut)
            return false; // the pass ends the job, cancelled by the resumption
        transport.send(STREAM_ASSET_DATA, bundle.bytes());
        job.sent = true;
    }
    job.offset += static_cast<uint64_t>(got);
    // The hash is charged as well, so a chunk that uses the whole budget takes it below zero,
    // which ends the loop in doTask().
    budget -= static_cast<int>(got) + item->publicHash.size();
    if (job.offset >= item->size) {
        try {
            job.finished.setValue(Futures::Unit{});
            // Tells doTask() that the promise already holds success, so a cut noticed afterwards
            // must be reported to the peer directly.
            job.completed = true;
        } catch (const Futures::PromiseAlreadySatisfied&) {
        }
        return true;
    }
    return false;
}

} // namespace Korrin

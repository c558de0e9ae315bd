#pragma once

#include "assets/AssetWriter.h"
#include "ferrow/Mutex.h"
#include "ferrow/Task.h"
#include "ferrow/TimeStamp.h"

#include <atomic>
#include <deque>
#include <functional>

namespace Ferrow {
class BGThread;
}

namespace Korrin {

// A writer fed from a queue: write() only queues, a task of the background pool appends. Once chunks
// have flowed, a queue that stays empty for kIdleTimeoutSecs fails the writer with "Operation timed out".
// write, activate and cancel belong to the thread that delivers the data; the pool holds the writer
// while its task is handed over.
class AssetWriterAsync : public AssetWriter, public Ferrow::Task {
public:
    static constexpr double kIdleTimeoutSecs = 300.0;

    static std::shared_ptr<AssetWriterAsync> create(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item,
                                                    uint32_t connectionId, uint64_t maxQueuedBytes);
    ~AssetWriterAsync() override;

    // Queues a chunk. Throws std::invalid_argument for a chunk past the item's size and
    // std::runtime_error when the queue holds too many bytes; drops chunks after the outcome.
    // storage is what data's bytes live in when data does not own them (a view into a received bundle);
    // it is held until the chunk is written.
    void write(const QByteArray& data, const QByteArray& storage = QByteArray());
    void activate();
    // Stops the writer without settling finished(); queued chunks are never written.
    void cancel();
    // Writes the chunks already queued, then stops without settling finished(): when the link goes, the
    // item keeps every byte that arrived, so the sender resumes from there. Later chunks are dropped.
    void finishQueued();

    // Calls listener once, on whichever thread gets there, when fewer than below bytes are queued after a
    // chunk has been written, or when the writer stops (done, failed, cancelled or destroyed); at once when
    // either already holds. A later call replaces a listener not yet called.
    void notifyWhenDrained(uint64_t below, std::function<void()> listener);
    uint64_t queuedBytes() const;
    uint64_t maxQueuedBytes() const { return m_maxQueuedBytes; }

    // The offset at which the next chunk must start.
    uint64_t queuedEnd() const { return m_queuedEnd.load(); }
    uint32_t connectionId() const { return m_connectionId; }

    void doTask() override;

private:
    AssetWriterAsync(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item, uint32_t connectionId,
                     uint64_t maxQueuedBytes);

    std::atomic<uint64_t> m_queuedEnd;
    // Writes queued chunks while the task runs.
    void runQueue();
    // Takes the drain listener when the condition holds (under m_queueMutex); the caller calls it unlocked.
    std::function<void()> takeDrainListener(bool stopped) LOCKING_REQUIRES(m_queueMutex);

    mutable Ferrow::Mutex m_queueMutex;
    struct Chunk {
        QByteArray data;
        QByteArray storage;
    };
    std::deque<Chunk> m_queue LOCKING_GUARDED_BY(m_queueMutex);
    uint64_t m_queuedBytes LOCKING_GUARDED_BY(m_queueMutex) = 0; // guarded by m_queueMutex
    uint64_t m_drainedBelow LOCKING_GUARDED_BY(m_queueMutex) = 0; // guarded by m_queueMutex, with m_drainListener
    std::function<void()> m_drainListener LOCKING_GUARDED_BY(m_queueMutex);
    const uint64_t m_maxQueuedBytes;
    const std::shared_ptr<Ferrow::BGThread> m_bgThread;
    const uint32_t m_connectionId;
    std::atomic<bool> m_recentlyActive{true};
    bool m_stopWhenEmpty LOCKING_GUARDED_BY(m_queueMutex) = false; // guarded by m_queueMutex
    Ferrow::TimeStamp m_idleCheckDue LOCKING_GUARDED_BY(m_queueMutex) = Ferrow::TimeStamp::max(); // when the armed idle check runs; m_queueMutex
};

} // namespace Korrin

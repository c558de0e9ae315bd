/*
 * Takes chunks on the caller's thread and appends them to the item's file on a pool thread. write
 * puts a chunk in the queue and activate wakes the task; doTask then has runQueue write chunks
 * until the queue is empty or the writer stops. m_queueMutex guards the queue, its byte count, the
 * stop flag, the idle deadline and the drain listener, but is released for disk writes and
 * listener calls. After an empty queue the task waits for more data, a stop request or the idle
 * timeout.
 */
#include "assets/AssetWriterAsync.h"

#include "ferrow/BGThread.h"

namespace Korrin {

// The received size is read through m_item because the item parameter has already been moved into
// the base class.
AssetWriterAsync::AssetWriterAsync(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item,
                                   uint32_t connectionId, uint64_t maxQueuedBytes)
    : AssetWriter(std::move(storage), std::move(item)), Ferrow::Task(kDefaultPriority),
      m_queuedEnd(m_item->receivedSize.load()), m_maxQueuedBytes(maxQueuedBytes),
      m_bgThread(Ferrow::BGThread::instance()), m_connectionId(connectionId)
{
}

std::shared_ptr<AssetWriterAsync> AssetWriterAsync::create(std::weak_ptr<AssetStorage> storage,
                                                           AssetStorage::ItemPtr item, uint32_t connectionId,
                                                           uint64_t maxQueuedBytes)
{
    return std::shared_ptr<AssetWriterAsync>(
        new AssetWriterAsync(std::move(storage), std::move(item), connectionId, maxQueuedBytes));
}

AssetWriterAsync::~AssetWriterAsync()
{
    // Last chance for a listener that has not fired: without this call, a link paused for the
    // writer would stay paused.
    std::function<void()> listener;
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        listener = std::move(m_drainListener);
    }
    if (listener)
        listener();
}

void AssetWriterAsync::notifyWhenDrained(uint64_t below, std::function<void()> listener)
{
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        m_drainedBelow = below;
        m_drainListener = std::move(listener);
        // Testing in the same locked section as storing leaves no gap in which the queue could
        // drain unnoticed. The parameter is reused for the result and ends up empty unless the
        // condition already holds.
        listener = takeDrainListener(state() == State::Done || m_finished.isFulfilled());
    }
    if (listener)
        listener();
}

uint64_t AssetWriterAsync::queuedBytes() const
{
    Ferrow::MutexLocker lock(m_queueMutex);
    return m_queuedBytes;
}

std::function<void()> AssetWriterAsync::takeDrainListener(bool stopped)
{
    // The mark is exclusive: with a mark of 800, a queue of 800 bytes keeps the listener and one
    // of 799 releases it.
    if (!m_drainListener || (!stopped && m_queuedBytes >= m_drainedBelow))
        return {};
    return std::exchange(m_drainListener, {});
}

void AssetWriterAsync::write(const QByteArray& data, const QByteArray& storage)
{
    const auto size = static_cast<uint64_t>(data.size());
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        if (m_finished.isFulfilled() || m_stopWhenEmpty) {
            // Dropped chunks still advance the end, so that the handler's offset check accepts
            // those that follow: with the end at 1000, dropping 500 bytes lets the next chunk
            // start at 1500.
            m_queuedEnd += size;
            return;
        }
        // Both limits are tested before anything changes, so a refused chunk leaves the queue as
        // it was.
        if (m_queuedEnd.load() + size > m_item->size)
            throw std::invalid_argument("Chunk exceeds the asset size");
        if (m_queuedBytes + size > m_maxQueuedBytes)
            throw std::runtime_error("Too much asset data queued");
        m_queuedEnd += size;
        m_queuedBytes += size;
        m_queue.push_back(Chunk{data, storage});
    }
    activate();
}

void AssetWriterAsync::activate()
{
    auto self = std::static_pointer_cast<AssetWriterAsync>(Ferrow::Task::shared_from_this());
    if (state() == State::New) {
        // runQueue works only in the Running state, so the state is set before the pool gets the
        // task.
        setState(State::Running);
        m_bgThread->addTask(self);
    } else {
        // Brings a waiting idle check forward, so new data or a stop request is handled now.
        scheduleFromNowSecs(0.0);
        m_bgThread->reschedule(self);
    }
}

void AssetWriterAsync::cancel()
{
    // A run in progress sees Done after its current chunk and leaves the rest of the queue
    // unwritten.
    setState(State::Done);
    m_bgThread->removeTask(Ferrow::Task::shared_from_this(), true, false);
    std::function<void()> listener;
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        listener = takeDrainListener(true);
    }
    if (listener)
        listener();
}

void AssetWriterAsync::finishQueued()
{
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        m_stopWhenEmpty = true;
    }
    // An idle task would otherwise notice the flag only at its next idle check. A writer not yet
    // started or already done is not scheduled.
    if (state() == State::Running)
        activate();
}

void AssetWriterAsync::doTask()
{
    runQueue();
    std::function<void()> listener;
    {
        Ferrow::MutexLocker lock(m_queueMutex);
        // Covers the stops on an empty queue, where runQueue returns before reaching its own
        // listener call.
        listener = takeDrainListener(state() == State::Done);
    }
    if (listener)
        listener();
}

void AssetWriterAsync::runQueue()
{
    while (state() == State::Running) {
        Chunk chunk;
        {
            Ferrow::MutexLocker lock(m_queueMutex);
            if (m_queue.empty()) {
                if (m_stopWhenEmpty) {
                    // With the last chunk written at 0 s, the check is due at 300 s. A write at
                    // 100 s runs the task early, and the queue it empties moves the check to 400
                    // s; if nothing more comes by then, the writer fails.
                    setState(State::Done);
                } else if (scheduledTime() < m_idleCheckDue || m_recentlyActive.exchange(false)) {
                    // A run before the armed check is a write's wake-up whose chunk an earlier run already
                    // took: it re-arms the check instead of counting as one.
                    m_recentlyActive.store(false);
                    // The due time is not read back from the schedule: a write's wake-up may set the schedule
                    // in between, and its run would then count as the check and end a live writer.
                    m_idleCheckDue =
                        Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromSeconds(kIdleTimeoutSecs);
                    scheduleFromNowSecs(kIdleTimeoutSecs);
                } else {
                    fail(QStringLiteral("Operation timed out"));
                    setState(State::Done);
                }
                return;
            }
            // Taken out under the lock but written without it, so write() can go on queueing
            // during the disk access.
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= static_cast<uint64_t>(chunk.data.size());
        }
        m_recentlyActive.store(true);
        if (!writeSync(chunk.data) || m_item->receivedSize.load() == m_item->size)
            setState(State::Done);
        std::function<void()> listener;
        {
            Ferrow::MutexLocker lock(m_queueMutex);
            listener = takeDrainListener(state() == State::Done);
        }
        if (listener)
            listener();
    }
}

} // namespace Korrin

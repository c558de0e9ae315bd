#pragma once

#include "assets/AssetStorage.h"
#include "ferrow/Mutex.h"
#include "ferrow/Task.h"
#include "futures/Future.h"
#include "futures/SharedPromise.h"
#include "locking/Mutex.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace Ferrow {
class BGThread;
}
namespace Tolvik {
class TransportManager;
}

namespace Korrin {

// Sends store items to the peer of one connection as 804 chunks on stream 9, highest priority first,
// keeping at most about one and a half windows of asset data queued in the transport. Its pass runs on
// the background pool; the other operations may be called from any thread.
class AssetReader : public Ferrow::Task {
public:
    static constexpr int kInitialWindow = 16384;
    static constexpr double kSleepSecs = 31536000.0;

    struct Stats {
        QString name;
        int jobs = 0;
        uint64_t bytesLeft = 0;
    };

    static std::shared_ptr<AssetReader> create(const std::shared_ptr<Tolvik::TransportManager>& transport);
    ~AssetReader() override;

    // The future completes when the last byte has been handed to the transport. A second job for the
    // same hash shares the pending one.
    Futures::Future<Futures::Unit> addReadJob(const AssetStorage::ItemPtr& item, uint64_t offset, float priority);
    void cancelReadJob(const QByteArray& publicHash, const QString& reason);
    Stats collectStats() const;
    // Withdraws the task from the pool (which otherwise keeps the reader asleep for ever) and fails
    // every pending job with "Operation interrupted". The connection calls it when it drops the reader.
    void stop();
    // The connection calls it when its transport is about to take over a new link. What the lost link carried may
    // be gone, so the receiver would refuse every chunk after the gap: the chunks still queued are dropped and
    // every transfer that sent any ends with a chunk error, to be resumed at the receiver's count. The rest
    // go on, woken, as the window event that would wake the reader may never come.
    void linkResumed();

    void doTask() override;

    // (public hash, active): a job for the hash was created (true) or settled (false).
    Ostrel::Event<QByteArray, bool> onSending;
    // Raised by the connection's asset data channel for the transfers it receives.
    Ostrel::Event<QByteArray, bool> onReceiving;

private:
    struct Job {
        explicit Job(AssetStorage::ItemPtr item, uint64_t offset);
        ~Job();
        void fail(const QString& message);

        AssetStorage::ItemPtr item;
        uint64_t offset;
        Futures::SharedPromise<Futures::Unit> finished;
        QFile file;
        Ferrow::Mutex mutex;
        bool cancelled LOCKING_GUARDED_BY(mutex) = false;
        bool running LOCKING_GUARDED_BY(mutex) = false;
        // Guarded by m_sendMutex: a chunk of the job went to the transport; a resumed link ended the job.
        bool sent = false;
        bool cut = false;
        // Set by the pass when its last chunk went out.
        bool completed = false;
        QString cancelReason LOCKING_GUARDED_BY(mutex);
    };
    using JobQueue = std::multimap<float, std::unique_ptr<Job>, std::greater<float>>;

    explicit AssetReader(const std::shared_ptr<Tolvik::TransportManager>& transport);

    bool work(Tolvik::TransportManager& transport, Job& job, int& budget);
    void onWindow(int window);
    void wake() LOCKING_REQUIRES(m_mutex);
    JobQueue::iterator findJob(const Job* job) LOCKING_REQUIRES(m_mutex);

    mutable Ferrow::Mutex m_mutex;
    JobQueue m_jobs LOCKING_GUARDED_BY(m_mutex);
    std::unordered_map<QByteArray, Job*> m_jobsByHash LOCKING_GUARDED_BY(m_mutex);
    std::atomic<int> m_window{kInitialWindow};
    // Set by every wake-up under m_mutex, so that a pass ending meanwhile does not sleep through it.
    bool m_wakeRequested LOCKING_GUARDED_BY(m_mutex) = false;
    // Held while a chunk goes to the transport and while a resumption drops the queued chunks, so that no
    // chunk of a transfer the lost link cut is queued after the drop.
    Locking::Mutex m_sendMutex;
    const std::weak_ptr<Tolvik::TransportManager> m_transport;
    const std::shared_ptr<Ferrow::BGThread> m_bgThread;
};

} // namespace Korrin

#pragma once

#include "locking/Mutex.h"
#include "tolvik/TransportManager.h"


#include <array>
#include <atomic>
#include <deque>
#include <memory>

namespace Tolvik {

// One end of an in-process transport pair. Bundles travel through the receiving end's inbox to its thread,
// even when both ends live on the same thread, so a send never re-enters the receiver; one queued call
// takes everything the inbox holds, in order. A bundle counts as queued on its stream until the peer has
// taken it; the window event follows on stream 9 as on a socket.
class TransportManagerThreadToThread : public TransportManager
{
    Q_OBJECT
public:
    static std::shared_ptr<TransportManagerThreadToThread> create(const QString& name);
    ~TransportManagerThreadToThread() override;

    // Links both ends to each other; both become connected.
    void setPeer(const std::shared_ptr<TransportManagerThreadToThread>& peer);
    std::shared_ptr<TransportManagerThreadToThread> peer() const;
    void setPeerAddress(const QByteArray& address);

    void send(int stream, const QByteArray& bundle) override;
    void close() override;
    // Payload bytes sent on the stream that the peer has not yet taken (parked ones included).
    qint64 bytesInWriteStream(int stream) const override;

protected:
    explicit TransportManagerThreadToThread(const QString& name);
    void protocolFailure(const QString& text) override;
    // While paused, what the peer sends waits here, in order, and the peer's end of the link with it.
    void applyReadingPaused(bool paused) override;

private:
    // What one end hands to the other: a bundle on a stream, or (stream -1) the end of the link.
    struct Delivery
    {
        int stream = -1;
        // For the end of the link: closed (state 5), else lost (state 4).
        bool closed = false;
        QByteArray bundle;
        std::weak_ptr<TransportManagerThreadToThread> from;
    };

    // Runs on this end's thread: the peer ended (closed: state 5, else lost: state 4).
    void peerEnded(bool closed);
    // Into the peer's inbox, behind everything sent before; false when there is no peer.
    bool post(Delivery delivery);
    // This end's thread: takes the inbox in order; parked while reading is paused.
    void drainInbox();
    void postDrain();
    void receive(Delivery delivery);
    void perform(const Delivery& delivery);
    void unlinkPeer(bool closed);
    // Any thread: the peer took a bundle of this end's; below half the window on stream 9, the window
    // event is raised on this end's thread.
    void bundleTaken(int stream, qint64 bytes);

    // Both belong to this end's thread.
    bool m_readingPaused = false;
    std::deque<Delivery> m_parked;

    // Filled by the peer from any thread; a drain is posted whenever items wait and none is pending.
    Locking::Mutex m_inboxMutex;
    std::deque<Delivery> m_inbox LOCKING_GUARDED_BY(m_inboxMutex);
    bool m_drainPosted LOCKING_GUARDED_BY(m_inboxMutex) = false;

    std::array<std::atomic<qint64>, kStreamCount> m_queuedBytes{};
    std::atomic<bool> m_windowEventPosted{false};

    mutable Locking::Mutex m_peerMutex;
    std::weak_ptr<TransportManagerThreadToThread> m_peer LOCKING_GUARDED_BY(m_peerMutex);
};

} // namespace Tolvik

/*
 * Carries bundles between two linked ends in one process. A send counts the bytes and posts to the
 * peer's inbox; a queued drain on the peer's thread delivers them, or parks them while reading is
 * paused, and then reports the bytes back to the sender's counter. The end of a link takes the
 * same path as bundles, so it cannot overtake them. Queued calls and back references hold weak
 * pointers, so an end may go away while they are pending.
 */
#include "tolvik/TransportManagerThreadToThread.h"

#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"

#include <QMetaObject>

namespace Tolvik {

namespace {
// The stream whose queue the window event reports.
constexpr int kWindowStream = 9;
} // namespace

std::shared_ptr<TransportManagerThreadToThread> TransportManagerThreadToThread::create(const QString& name)
{
    // The constructor is protected, so make_shared cannot reach it. Shared ownership is required:
    // weak_from_this supplies the peer link and guards queued calls.
    return std::shared_ptr<TransportManagerThreadToThread>(new TransportManagerThreadToThread(name));
}

TransportManagerThreadToThread::TransportManagerThreadToThread(const QString& name)
    : TransportManager(name)
{
}

TransportManagerThreadToThread::~TransportManagerThreadToThread()
{
    // An end that goes away without close() leaves its peer with a lost link.
    const int state = this->state();
    if (state == STATE_CONNECTED)
        unlinkPeer(false);
}

void TransportManagerThreadToThread::setPeer(const std::shared_ptr<TransportManagerThreadToThread>& peer)
{
    if (!peer || peer.get() == this)
        return;
    {
        // The two peer mutexes are taken one after the other, never together, so ends linking to
        // each other cannot deadlock.
        Locking::ScopedLock lock(m_peerMutex);
        m_peer = peer;
    }
    {
        Locking::ScopedLock lock(peer->m_peerMutex);
        peer->m_peer = std::static_pointer_cast<TransportManagerThreadToThread>(weak_from_this().lock());
    }
    setState(STATE_CONNECTED);
    peer->setState(STATE_CONNECTED);
}

std::shared_ptr<TransportManagerThreadToThread> TransportManagerThreadToThread::peer() const
{
    Locking::ScopedLock lock(m_peerMutex);
    return m_peer.lock();
}

void TransportManagerThreadToThread::setPeerAddress(const QByteArray& address)
{
    setPeerAddressBytes(address);
}

bool TransportManagerThreadToThread::post(Delivery delivery)
{
    // The strong reference keeps the target alive through the post, and the peer mutex is released
    // before the target's inbox mutex is taken.
    const std::shared_ptr<TransportManagerThreadToThread> target = peer();
    if (!target)
        return false;
    {
        Locking::ScopedLock lock(target->m_inboxMutex);
        target->m_inbox.push_back(std::move(delivery));
        // A pending drain will also find this item, so a burst of sends costs one queued call.
        if (target->m_drainPosted)
            return true;
        target->m_drainPosted = true;
    }
    target->postDrain();
    return true;
}

void TransportManagerThreadToThread::postDrain()
{
    std::weak_ptr<TransportManager> weak = weak_from_this();
    // Queued even on the same thread: the receiving end takes its inbox from its own event loop.
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (const auto end = std::static_pointer_cast<TransportManagerThreadToThread>(weak.lock()))
                end->drainInbox();
        },
        Qt::QueuedConnection);
}

void TransportManagerThreadToThread::drainInbox()
{
    {
        Locking::ScopedLock lock(m_inboxMutex);
        // Cleared before the inbox is read, so an item arriving after the last look posts a new
        // drain and is not stranded.
        m_drainPosted = false;
    }
    for (;;) {
        Delivery delivery;
        bool another = false;
        {
            Locking::ScopedLock lock(m_inboxMutex);
            if (m_inbox.empty())
                return;
            delivery = std::move(m_inbox.front());
            m_inbox.pop_front();
            // While items wait, a drain stays posted: an event loop run inside a receiver takes them next, in order.
            if (!m_inbox.empty() && !m_drainPosted)
                another = m_drainPosted = true;
        }
        // With A, B and C waiting, taking A posts one more drain and taking B posts none, as one
        // is pending. If this loop empties the inbox first, that drain finds nothing and returns.
        if (another)
            postDrain();
        receive(std::move(delivery));
    }
}

void TransportManagerThreadToThread::receive(Delivery delivery)
{
    if (m_readingPaused)
        m_parked.push_back(std::move(delivery));
    else
        perform(delivery);
}

void TransportManagerThreadToThread::perform(const Delivery& delivery)
{
    if (delivery.stream < 0) {
        peerEnded(delivery.closed);
        return;
    }
    if (state() == STATE_CONNECTED)
        deliver(delivery.stream, delivery.bundle);
    // Credited even when the bundle was not delivered because this end is no longer connected;
    // otherwise the sender's count would stay too high.
    if (const auto sender = delivery.from.lock())
        sender->bundleTaken(delivery.stream, delivery.bundle.size());
}

void TransportManagerThreadToThread::send(int stream, const QByteArray& bundle)
{
    if (!validStream(stream)) {
        Ferrow::Trace::error("TransportManagerThreadToThread::send # %s: invalid stream %d",
                             qPrintable(transportName()), stream);
        return;
    }
    if (state() != STATE_CONNECTED)
        return;
    const qint64 bytes = bundle.size();
    // Counted before the post, so that the peer's taking it never goes below zero.
    m_queuedBytes[size_t(stream)] += bytes;
    Delivery delivery;
    delivery.stream = stream;
    delivery.bundle = bundle;
    delivery.from = std::static_pointer_cast<TransportManagerThreadToThread>(weak_from_this().lock());
    // With no peer nothing will take the bundle, so its bytes are taken off again.
    if (!post(std::move(delivery)))
        m_queuedBytes[size_t(stream)] -= bytes;
}

qint64 TransportManagerThreadToThread::bytesInWriteStream(int stream) const
{
    return validStream(stream) ? m_queuedBytes[size_t(stream)].load() : 0;
}

void TransportManagerThreadToThread::bundleTaken(int stream, qint64 bytes)
{
    const qint64 left = m_queuedBytes[size_t(stream)] -= bytes;
    // The exchange is tested last, so the flag is set only when an event is due, and just one
    // caller posts it.
    if (stream != kWindowStream || left >= kWriteWindow / 2 || m_windowEventPosted.exchange(true))
        return;
    // One raise stands for every bundle taken until it runs.
    std::weak_ptr<TransportManager> weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak] {
            const auto self = std::static_pointer_cast<TransportManagerThreadToThread>(weak.lock());
            if (!self)
                return;
            // Cleared before the check, so a bundle taken from now on can post the next event. The
            // count is read again because sends may have refilled the queue.
            self->m_windowEventPosted = false;
            if (self->bytesInWriteStream(kWindowStream) < kWriteWindow / 2)
                self->windowEvent.raise(kWriteWindow);
        },
        Qt::QueuedConnection);
}

void TransportManagerThreadToThread::applyReadingPaused(bool paused)
{
    m_readingPaused = paused;
    // A delivery may pause reading again; what is left then waits for the next resumption.
    const std::shared_ptr<TransportManager> keepAlive = weak_from_this().lock();
    while (!m_readingPaused && !m_parked.empty()) {
        // Moved out and popped before it is performed, since the receiver may pause or resume
        // reading and so touch the queue.
        const Delivery delivery = std::move(m_parked.front());
        m_parked.pop_front();
        perform(delivery);
    }
}

void TransportManagerThreadToThread::close()
{
    if (state() == STATE_CLOSED)
        return;
    unlinkPeer(true);
    setState(STATE_CLOSED);
}

void TransportManagerThreadToThread::protocolFailure(const QString& text)
{
    if (state() == STATE_CLOSED)
        return;
    Ferrow::Trace::warning("TransportManagerThreadToThread::protocolFailure # %s: %s", qPrintable(transportName()),
                           qPrintable(text));
    setProtocolErrorFlag(true);
    setErrorString(text);
    unlinkPeer(true);
    setState(STATE_CLOSED);
}

void TransportManagerThreadToThread::unlinkPeer(bool closed)
{
    // Posted behind the bundles already on their way, so the peer receives them before the end.
    Delivery end;
    end.closed = closed;
    post(std::move(end));
    // Only after the post, which finds its target through m_peer. Later sends then find no peer.
    Locking::ScopedLock lock(m_peerMutex);
    m_peer.reset();
}

void TransportManagerThreadToThread::peerEnded(bool closed)
{
    // An end that has already closed may still get the peer's notice and keeps its own outcome.
    if (state() == STATE_CLOSED || state() == STATE_LOST)
        return;
    {
        Locking::ScopedLock lock(m_peerMutex);
        m_peer.reset();
    }
    if (closed) {
        setErrorString(QStringLiteral("Connection closed by peer"));
        setState(STATE_CLOSED);
        return;
    }
    // Only a lost link is recorded as a failure; a deliberate close returned above.
    recordConnectionFailure(peerAddress());
    setErrorString(QStringLiteral("Connection lost"));
    setState(STATE_LOST);
}

} // namespace Tolvik

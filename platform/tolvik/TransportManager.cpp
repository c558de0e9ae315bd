/*
 * Holds what transports share: the receiver of each stream, the state with its change event, and a
 * process-wide set of peers whose links failed. Optional operations do nothing or refuse here, and
 * a subclass overrides those it supports. Incoming bundles go through deliver(), which turns a
 * receiver's exception into the subclass's protocolFailure(). A pause requested on another thread
 * is queued to the transport's own before applyReadingPaused() runs.
 */
#include "tolvik/TransportManager.h"

#include "ferrow/BinaryData.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "tolvik/TransportReceiver.h"

#include <QMetaObject>
#include <QSet>
#include <QThread>

namespace Tolvik {

namespace {

// The name of the state event; the literal's bytes are static, so a link's event list holds no copy of them.
QByteArray stateChangedName()
{
    return QByteArrayLiteral("state-changed");
}

// A text kept for a link's whole life, in as many bytes as it takes (a conversion keeps room for three bytes
// a character).
QByteArray compact(QByteArray bytes)
{
    bytes.squeeze();
    return bytes;
}

struct FailureMemory {
    Locking::Mutex mutex;
    QSet<QByteArray> peers LOCKING_GUARDED_BY(mutex);
};

// Made on first use, which C++ guards against concurrent callers; transports on different threads
// then share the one set under its mutex.
FailureMemory& failureMemory()
{
    static FailureMemory memory;
    return memory;
}

} // namespace

TransportManager::TransportManager(const QString& name)
    : Ostrel::Node(nullptr, compact(name.toUtf8()))
{
    eventAddOut(stateChangedName());
}

TransportManager::~TransportManager() = default;

void TransportManager::flush()
{
}

void TransportManager::setReceiver(int stream, TransportReceiver* receiver)
{
    if (!validStream(stream)) {
        Ferrow::Trace::error("TransportManager::setReceiver # %s: invalid stream %d", name().constData(), stream);
        return;
    }
    // The pointer is not owned: a receiver that goes away first must be replaced or cleared with
    // null.
    m_receivers[stream] = receiver;
}

TransportReceiver* TransportManager::receiver(int stream) const
{
    return validStream(stream) ? m_receivers[stream] : nullptr;
}

void TransportManager::setAllReceivers(TransportReceiver* receiver)
{
    m_receivers.fill(receiver);
}

Ferrow::TimeStamp TransportManager::currentServerTime() const
{
    return Ferrow::TimeStamp::currentTime();
}

void TransportManager::setPreventStarvation(int, bool)
{
}

bool TransportManager::adopt(std::shared_ptr<TransportManager>, const QByteArray&)
{
    return false;
}

qint64 TransportManager::dropQueuedBundles(int, const std::function<bool(const QByteArray&)>&)
{
    return 0;
}

void TransportManager::setReadingPaused(bool paused)
{
    if (QThread::currentThread() == thread()) {
        applyReadingPaused(paused);
        return;
    }
    // A weak reference lets the link die while the change is queued; the lock then keeps it alive
    // while the change is applied.
    std::weak_ptr<TransportManager> weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, paused] {
            if (const auto self = weak.lock())
                self->applyReadingPaused(paused);
        },
        Qt::QueuedConnection);
}

void TransportManager::applyReadingPaused(bool)
{
}

qint64 TransportManager::bytesInWriteStream(int) const
{
    return 0;
}

void TransportManager::setIncomingBundleLimit(uint32_t)
{
}

void TransportManager::setQueueLimit(qint64)
{
}

void TransportManager::setWritesAtPassEnd(bool)
{
}

bool TransportManager::hasConnectionFailure(const QByteArray& peer)
{
    // Peers match byte for byte, so one recorded as "host:port" is not found by its host alone.
    FailureMemory& memory = failureMemory();
    Locking::ScopedLock lock(memory.mutex);
    return memory.peers.contains(peer);
}

void TransportManager::clearConnectionFailure(const QByteArray& peer)
{
    FailureMemory& memory = failureMemory();
    Locking::ScopedLock lock(memory.mutex);
    memory.peers.remove(peer);
}

void TransportManager::recordConnectionFailure(const QByteArray& peer)
{
    FailureMemory& memory = failureMemory();
    Locking::ScopedLock lock(memory.mutex);
    // A set keeps one entry however often the peer fails, so a single clear forgets all its
    // failures.
    memory.peers.insert(peer);
}

void TransportManager::setState(int state)
{
    // The exchange stores the new state before the event goes out, so a listener that asks state()
    // sees it. Going from 3 to 4 sends 4; setting 4 again sends nothing.
    if (m_state.exchange(state) == state)
        return;
    Ferrow::BinaryData data;
    data.writeInt32(state);
    eventSend(stateChangedName(), data);
}

bool TransportManager::deliver(int stream, const QByteArray& bundle)
{
    // A receiver may drop the last reference to this transport; keep it alive for the call.
    const std::shared_ptr<TransportManager> keepAlive = weak_from_this().lock();
    TransportReceiver* target = receiver(stream);
    if (!target) {
        Ferrow::Trace::debug("TransportManager::deliver # %s: no receiver for stream %d, %lld bytes dropped",
                             name().constData(), stream, static_cast<long long>(bundle.size()));
        // A missing receiver is no failure: the bundle is dropped and the link goes on.
        return true;
    }
    // The text is kept so that protocolFailure() runs after the handler has ended. It is also
    // inserted last, so a "%1" within it is not taken for a placeholder.
    QString failure;
    try {
        target->receiveData(stream, bundle);
        return true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    // protocolFailure writes the one log line of this failure.
    protocolFailure(QStringLiteral("Receiver of stream %1 failed: %2").arg(stream).arg(failure));
    return false;
}

} // namespace Tolvik

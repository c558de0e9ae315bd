/*
 * Delays and throttles writes on their way to the wrapped socket. Each write becomes a chunk with
 * a due time, and a single-shot timer calls release(), which hands over slices while the front
 * chunk is due and the bandwidth budget allows it, then sets the timer for the rest.
 */
#include "tolvik/SlowSocket.h"

#include <QAbstractSocket>

#include <algorithm>

namespace Tolvik::TransportTestUtils {

SlowSocket::SlowSocket(QAbstractSocket* socket, QObject* parent)
    : QIODevice(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SlowSocket::release);
    connect(m_socket, &QIODevice::readyRead, this, &QIODevice::readyRead);
    connect(m_socket, &QIODevice::readChannelFinished, this, &QIODevice::readChannelFinished);
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        Q_EMIT connected();
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { QIODevice::close(); });
    // A socket that is connected already will not signal it again.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

SlowSocket::~SlowSocket() = default;

void SlowSocket::setDelay(double seconds)
{
    m_delayMs = std::max<qint64>(0, qint64(seconds * 1000));
}

void SlowSocket::setBandWidth(qint64 bytesPerSecond)
{
    m_bytesPerSecond = std::max<qint64>(0, bytesPerSecond);
}

qint64 SlowSocket::bytesAvailable() const
{
    return m_socket->bytesAvailable() + QIODevice::bytesAvailable();
}

qint64 SlowSocket::bytesToWrite() const
{
    return m_pendingBytes + m_socket->bytesToWrite();
}

void SlowSocket::close()
{
    m_pending.clear();
    m_pendingBytes = 0;
    m_timer.stop();
    m_socket->close();
    QIODevice::close();
}

qint64 SlowSocket::readData(char* data, qint64 maxSize)
{
    return m_socket->read(data, maxSize);
}

qint64 SlowSocket::writeData(const char* data, qint64 maxSize)
{
    // The delay is fixed when the bytes are written. Only the front chunk is ever looked at, so a
    // delay shortened later lets nothing overtake.
    m_pending.push_back(Chunk{m_clock.elapsed() + m_delayMs, QByteArray(data, int(maxSize))});
    m_pendingBytes += maxSize;
    scheduleRelease();
    return maxSize;
}

void SlowSocket::scheduleRelease()
{
    if (m_pending.empty() || m_timer.isActive())
        return;
    // The front chunk can go once both its delay and the budget time have passed, so the later of
    // the two counts.
    const qint64 due = std::max(m_pending.front().dueMs, m_budgetMs);
    m_timer.start(int(std::max<qint64>(0, due - m_clock.elapsed())));
}

void SlowSocket::release()
{
    const qint64 now = m_clock.elapsed();
    qint64 released = 0;
    while (!m_pending.empty() && m_pending.front().dueMs <= now && m_budgetMs <= now) {
        Chunk& chunk = m_pending.front();
        // At a limited bandwidth, send about 10 ms worth at a time and move the budget on by its duration.
        const qint64 slice = m_bytesPerSecond > 0 ? std::max<qint64>(1, m_bytesPerSecond / 100) : chunk.bytes.size();
        const qint64 n = std::min<qint64>(slice, chunk.bytes.size());
        m_socket->write(chunk.bytes.constData(), n);
        chunk.bytes.remove(0, int(n));
        m_pendingBytes -= n;
        released += n;
        // At 100000 bytes per second a slice is 1000 bytes and moves the budget on by 10 ms.
        // Counting from now at the earliest keeps idle time from building up credit for a burst.
        if (m_bytesPerSecond > 0)
            m_budgetMs = std::max(m_budgetMs, now) + n * 1000 / m_bytesPerSecond;
        if (chunk.bytes.isEmpty())
            m_pending.pop_front();
    }
    scheduleRelease();
    // Raised once per run, after the queue and the timer are up to date, since a listener may
    // write again at once.
    if (released > 0)
        Q_EMIT bytesWritten(released);
}

} // namespace Tolvik::TransportTestUtils

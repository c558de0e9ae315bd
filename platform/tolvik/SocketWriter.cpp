/*
 * Sends bytes directly on a socket descriptor and queues only what the kernel leaves over, so
 * order holds because new bytes are sent directly only while the queue is empty. Leftovers enable
 * a write notifier, whose signal drains the queue and then runs onRoom if bytes went out. A failed
 * send or a changed descriptor ends in fail(), which drops the queue and makes later writes return
 * without effect.
 */
#include "tolvik/SocketWriter_p.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace Tolvik {

namespace {

// Bytes sent or -1 with errno; 0 when the kernel's buffer is full.
qint64 sendSome(int descriptor, const char* data, qsizetype size)
{
    for (;;) {
        const ssize_t n = ::send(descriptor, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace

// The descriptor is read once here, so the socket must already have one; descriptorValid() later
// compares against this number.
SocketWriter::SocketWriter(QTcpSocket* socket)
    : m_socket(socket), m_owner(socket), m_descriptor(int(socket->socketDescriptor()))
{
}

SocketWriter::SocketWriter(int descriptor, QObject* owner) : m_socket(nullptr), m_owner(owner), m_descriptor(descriptor)
{
}

void SocketWriter::waitForRoom()
{
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, m_owner);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            const qint64 before = m_waitingBytes;
            writeWaiting();
            // fail() also zeroes the count, so a smaller count alone does not prove that bytes
            // went out.
            if (m_waitingBytes < before && !m_failed && onRoom) {
                // A copy: what runs may end this writer.
                const std::function<void()> room = onRoom;
                room();
            }
        });
    }
    m_notifier->setEnabled(true);
}

SocketWriter::~SocketWriter()
{
    // The notifier belongs to m_owner and may outlive this writer, so the connection whose lambda
    // holds this is cut.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier, nullptr, nullptr, nullptr);
    }
}

bool SocketWriter::descriptorValid()
{
    // Qt closes the descriptor itself when it sees the link end; its number may then belong to a new file.
    if (!m_failed && m_socket && m_socket->socketDescriptor() != m_descriptor)
        fail(EPIPE);
    return !m_failed;
}

void SocketWriter::write(const QByteArray& bytes, qsizetype offset)
{
    if (offset >= bytes.size() || !descriptorValid())
        return;
    if (m_waiting.empty()) {
        const qint64 n = sendSome(m_descriptor, bytes.constData() + offset, bytes.size() - offset);
        if (n < 0) {
            fail(errno);
            return;
        }
        offset += qsizetype(n);
        if (offset == bytes.size())
            return;
        waitForRoom();
    }
    m_waiting.push_back(Chunk{bytes, offset});
    // With 10 bytes, offset 2 and 5 taken by the kernel, offset becomes 7 and 3 bytes are counted
    // as waiting.
    m_waitingBytes += bytes.size() - offset;
}

void SocketWriter::flush()
{
    writeWaiting();
}

void SocketWriter::writeWaiting()
{
    while (!m_waiting.empty() && descriptorValid()) {
        Chunk& chunk = m_waiting.front();
        const qint64 n =
            sendSome(m_descriptor, chunk.bytes.constData() + chunk.offset, chunk.bytes.size() - chunk.offset);
        if (n < 0) {
            fail(errno);
            return;
        }
        // Queued chunks are never empty, so 0 means a full kernel buffer; the notifier stays
        // enabled for the rest.
        if (n == 0)
            return;
        chunk.offset += qsizetype(n);
        m_waitingBytes -= n;
        if (chunk.offset == chunk.bytes.size())
            popFront(m_waiting);
    }
    // A writable socket would keep waking the event loop with nothing to send.
    if (m_waiting.empty() && m_notifier)
        m_notifier->setEnabled(false);
}

void SocketWriter::handOver()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    for (const Chunk& chunk : m_waiting)
        m_socket->write(chunk.bytes.constData() + chunk.offset, chunk.bytes.size() - chunk.offset);
    release(m_waiting);
    m_waitingBytes = 0;
}

void SocketWriter::fail(int error)
{
    // Set before onFailure runs, so a write made from inside the handler is refused.
    m_failed = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    release(m_waiting);
    m_waitingBytes = 0;
    const QString text = error == EPIPE || error == ECONNRESET ? QStringLiteral("The remote host closed the connection")
                                                               : qt_error_string(error);
    if (onFailure) {
        const std::function<void(const QString&)> failure = onFailure;
        failure(text);
    }
}

} // namespace Tolvik

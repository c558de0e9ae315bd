#include "tolvik/TlsSessionDevice.h"

#include "tolvik/SocketBio_p.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Tolvik {

namespace {

// The most one record holds: what one read of the session gives at most.
constexpr qsizetype kRecord = 16 * 1024;
// Decrypted bytes held ahead of the reader by default, as a socket's read buffer holds them.
constexpr qint64 kDefaultReadLimit = 1 << 20;
// Writes per second from which a session keeps its buffers (about 34 KB) between records: freeing
// and allocating them again for each record costs a busy link more than the memory they take.
constexpr qint64 kBusyWritesPerSecond = 10;
// On a busy link, a write that comes this soon after the previous one waits as long for more to join it:
// the session's cost is mostly per record, and a millisecond is far below what a reader notices.
constexpr int kGatherMs = 1;
constexpr qint64 kGatherNs = qint64(kGatherMs) * 1000 * 1000;
// Room a record takes beyond its payload at most with the ciphers offered (header, nonce, tag, padding).
constexpr size_t kRecordFraming = 320;

// Empties the thread's OpenSSL error queue before a call of the session, as SSL_get_error needs. Clearing an
// already empty queue costs several times what looking at it does, and it is empty before nearly every call.
void clearErrorsBeforeCall()
{
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

// The error text of a send that failed, as the session's own failures read.
QString sendFailure(int systemError)
{
    if (systemError == EPIPE || systemError == ECONNRESET)
        return QStringLiteral("The remote host closed the connection");
    return qt_error_string(systemError);
}

} // namespace

TlsSessionDevice::TlsSessionDevice(int descriptor, ssl_st* session, const QByteArray& decrypted)
    : m_descriptor(descriptor),
      m_session(session),
      m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)),
      m_input(decrypted),
      m_readLimit(kDefaultReadLimit)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    // The session reads and writes the descriptor through a BIO of this library's own from now on; the
    // device keeps it at hand, as the session owns it for the session's whole life.
    m_socket = newSocketBio(descriptor);
    if (m_socket)
        SSL_set_bio(session, m_socket, m_socket);
    // A write that the kernel takes in part is offered again from where the waiting bytes now are. Until the
    // link shows itself busy, the session's buffers are freed once a record is through.
    SSL_set_mode(session, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                              SSL_MODE_RELEASE_BUFFERS);
    m_sinceReview.start();
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TlsSessionDevice::readReady);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TlsSessionDevice::writeReady);
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // The session may hold records it read with the handshake's bytes: the socket will not tell of them.
    QPointer<TlsSessionDevice> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->readSession();
        },
        Qt::QueuedConnection);
}

TlsSessionDevice::~TlsSessionDevice()
{
    releaseSession();
}

void TlsSessionDevice::releaseSession()
{
    m_gatherTimer.stop();
    enableNotifiers(false, false);
    if (m_session) {
        SSL_free(m_session);
        m_session = nullptr;
        m_socket = nullptr;
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

qint64 TlsSessionDevice::bytesAvailable() const
{
    return qint64(m_input.size() - m_inputOffset) + QIODevice::bytesAvailable();
}

qint64 TlsSessionDevice::bytesToWrite() const
{
    return qint64(m_waiting.size() - m_waitingOffset) + qint64(keptRecords());
}

size_t TlsSessionDevice::keptRecords() const
{
    return socketBioKept(m_socket);
}

qint64 TlsSessionDevice::writeRecords(const char* data, qint64 size, bool& wantsWrite, QString& failure)
{
    // A write of several records is gathered below the session, in room made for all of them at once, and
    // leaves in one send, as a plain socket's write would; a single record goes straight to the socket.
    const bool gather = size > kRecord;
    if (gather)
        setSocketBioGathering(m_socket, true, size_t(size) + size_t(size / kRecord + 1) * kRecordFraming);
    qint64 done = 0;
    while (done < size) {
        size_t n = 0;
        clearErrorsBeforeCall();
        errno = 0;
        const int result = SSL_write_ex(m_session, data + done, size_t(size - done), &n);
        const int systemError = errno;
        if (result == 1) {
            done += qint64(n);
            ++m_writesSinceReview;
            continue;
        }
        bool ended = false;
        failure = callFailure(result, systemError, wantsWrite, ended);
        if (failure.isEmpty() && ended)
            failure = QStringLiteral("The remote host closed the connection");
        break;
    }
    if (gather) {
        setSocketBioGathering(m_socket, false);
        if (const int error = flushSocketBio(m_socket); error != 0 && failure.isEmpty())
            failure = sendFailure(error);
    }
    return done;
}

void TlsSessionDevice::setReadBufferSize(qint64 bytes)
{
    m_readLimit = std::max<qint64>(kRecord, bytes);
    if (bytesAvailable() < m_readLimit && m_session && !m_ended && !m_failed)
        QMetaObject::invokeMethod(this, &TlsSessionDevice::readSession, Qt::QueuedConnection);
}

QString TlsSessionDevice::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (m_descriptor < 0 || ::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return QString();
    QHostAddress peer(reinterpret_cast<const sockaddr*>(&address));
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

void TlsSessionDevice::reviewBuffers()
{
    // One write per review is the ping that follows each review: it does not make a link busy.
    const qint64 elapsedMs = std::max<qint64>(1, m_sinceReview.restart());
    const qint64 writes = std::exchange(m_writesSinceReview, 0) - 1;
    const bool busy = writes > 0 && writes * 1000 >= kBusyWritesPerSecond * elapsedMs;
    if (!m_session)
        return;
    // The store that gathers a write's records is kept as long as the session's own buffers are.
    setSocketBioKeepsStore(m_socket, busy);
    if (busy) {
        SSL_clear_mode(m_session, SSL_MODE_RELEASE_BUFFERS);
        return;
    }
    SSL_set_mode(m_session, SSL_MODE_RELEASE_BUFFERS);
    // Gives nothing back while a record is still partly read or written; the mode frees it once through.
    SSL_free_buffers(m_session);
}

bool TlsSessionDevice::keepsBuffers() const
{
    return m_session && (SSL_get_mode(m_session) & SSL_MODE_RELEASE_BUFFERS) == 0;
}

QString TlsSessionDevice::callFailure(int result, int systemError, bool& wantsWrite, bool& ended)
{
    switch (SSL_get_error(m_session, result)) {
    case SSL_ERROR_WANT_READ:
        wantsWrite = false;
        return QString();
    case SSL_ERROR_WANT_WRITE:
        wantsWrite = true;
        return QString();
    case SSL_ERROR_ZERO_RETURN:
        ended = true;
        return QString();
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        // An end without the closing alert ends the stream all the same, as a plain socket's end would.
        if (systemError == 0) {
            ended = true;
            return QString();
        }
        if (systemError == EPIPE || systemError == ECONNRESET)
            return QStringLiteral("The remote host closed the connection");
        return qt_error_string(systemError);
    default: {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ended = true;
            return QString();
        }
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return QStringLiteral("TLS error: %1").arg(QString::fromLatin1(text));
    }
    }
}

void TlsSessionDevice::readSession()
{
    if (!m_session || m_ended || m_failed)
        return;
    m_readWantsWrite = false;
    if (m_readsStraight && m_inputOffset == m_input.size() && offerStraight())
        return;
    bool received = false;
    bool ended = false;
    QString failure;
    while (bytesAvailable() < m_readLimit) {
        if (m_inputOffset == m_input.size()) {
            m_input.clear();
            m_inputOffset = 0;
        }
        // The session decrypts into room for a whole record at the block's end, which the reader takes as it is.
        const qsizetype held = m_input.size();
        m_input.resize(held + kRecord);
        size_t n = 0;
        clearErrorsBeforeCall();
        errno = 0;
        const int result = SSL_read_ex(m_session, m_input.data() + held, size_t(kRecord), &n);
        const int systemError = errno;
        // Shrinking keeps the block's room; an empty block is given back, so an idle link keeps none.
        m_input.resize(held + (result == 1 ? qsizetype(n) : 0));
        if (result == 1) {
            received = true;
            // A read that left the session empty most likely drained the socket: the notifier says when
            // more has come, which saves a read that would only find nothing.
            if (qsizetype(n) < kRecord && !SSL_has_pending(m_session))
                break;
            continue;
        }
        bool wantsWrite = false;
        failure = callFailure(result, systemError, wantsWrite, ended);
        m_readWantsWrite = failure.isEmpty() && !ended && wantsWrite;
        break;
    }
    m_ended = ended;
    updateNotifiers();
    QPointer<TlsSessionDevice> self(this);
    if (received) {
        // A copy: what runs may clear the handler.
        if (const std::function<void()> readable = onReadable)
            readable();
        else
            emit readyRead();
    }
    if (!self)
        return;
    if (ended)
        emit readChannelFinished();
    else if (!failure.isEmpty())
        failLater(failure);
}

bool TlsSessionDevice::offerStraight()
{
    const qint64 before = m_straightBytes;
    QPointer<TlsSessionDevice> self(this);
    if (const std::function<void()> readable = onReadable)
        readable();
    else
        emit readyRead();
    return !self || m_straightBytes != before || !m_session || m_ended || m_failed;
}

qint64 TlsSessionDevice::readData(char* data, qint64 maxSize)
{
    const bool full = bytesAvailable() >= m_readLimit;
    const qint64 n = std::min<qint64>(maxSize, m_input.size() - m_inputOffset);
    if (n > 0) {
        std::memcpy(data, m_input.constData() + m_inputOffset, size_t(n));
        m_inputOffset += qsizetype(n);
        if (m_inputOffset == m_input.size()) {
            // An idle link keeps none of its input.
            m_input.clear();
            m_inputOffset = 0;
        }
        inputTaken(full);
    }
    // Once nothing is held, the rest comes straight from the session.
    if (n < maxSize && m_inputOffset == m_input.size())
        return n + readStraight(data + n, maxSize - n);
    return n;
}

qint64 TlsSessionDevice::readStraight(char* data, qint64 size)
{
    if (!m_session || m_ended || m_failed)
        return 0;
    qint64 done = 0;
    bool ended = false;
    QString failure;
    while (done < size) {
        size_t n = 0;
        clearErrorsBeforeCall();
        errno = 0;
        const int result = SSL_read_ex(m_session, data + done, size_t(size - done), &n);
        const int systemError = errno;
        if (result == 1) {
            done += qint64(n);
            continue;
        }
        bool wantsWrite = false;
        failure = callFailure(result, systemError, wantsWrite, ended);
        m_readWantsWrite = failure.isEmpty() && !ended && wantsWrite;
        break;
    }
    m_straightBytes += done;
    if (ended) {
        // Told from the event loop, as a failure is: the reader is still in its read.
        m_ended = true;
        QPointer<TlsSessionDevice> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    emit self->readChannelFinished();
            },
            Qt::QueuedConnection);
    } else if (!failure.isEmpty()) {
        failLater(failure);
    } else if (SSL_has_pending(m_session)) {
        readHeldLater();
    }
    updateNotifiers();
    return done;
}

void TlsSessionDevice::readHeldLater()
{
    if (std::exchange(m_heldReadPosted, true))
        return;
    QPointer<TlsSessionDevice> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            self->m_heldReadPosted = false;
            // The reader most likely took them in the same pass.
            if (self->m_session && SSL_has_pending(self->m_session))
                self->readReady();
        },
        Qt::QueuedConnection);
}

qint64 TlsSessionDevice::bytesArrived() const
{
    qint64 arrived = bytesAvailable();
    if (!m_session || m_ended || m_failed)
        return arrived;
    // Bytes the session read ahead and has not decrypted yet count as a record's worth: one read ahead
    // holds about that much.
    const int pending = SSL_pending(m_session);
    arrived += pending > 0 || !SSL_has_pending(m_session) ? pending : kRecord;
    int queued = 0;
    if (::ioctl(m_descriptor, FIONREAD, &queued) == 0)
        arrived += queued;
    return arrived;
}

QByteArray TlsSessionDevice::takeInput()
{
    const bool full = bytesAvailable() >= m_readLimit;
    QByteArray input = m_inputOffset == 0 ? std::exchange(m_input, QByteArray()) : m_input.mid(m_inputOffset);
    m_input.clear();
    m_inputOffset = 0;
    inputTaken(full);
    return input;
}

void TlsSessionDevice::inputTaken(bool wasFull)
{
    if (wasFull && bytesAvailable() < m_readLimit)
        QMetaObject::invokeMethod(this, &TlsSessionDevice::readSession, Qt::QueuedConnection);
}

qint64 TlsSessionDevice::writeData(const char* data, qint64 size)
{
    if (!m_session || m_failed)
        return -1;
    const bool soon = m_sinceWrite.isValid() && m_sinceWrite.nsecsElapsed() < kGatherNs;
    m_sinceWrite.start();
    if (m_waitingOffset < m_waiting.size() || m_writeWantsRead || keptRecords() > 0) {
        m_waiting.append(data, qsizetype(size));
        // A record's worth gathered leaves at once: waiting longer would not make records fewer.
        if (m_gatherTimer.isActive() && bytesToWrite() >= kRecord) {
            m_gatherTimer.stop();
            sendWaiting();
        }
        return size;
    }
    if (soon && size < kRecord && keepsBuffers()) {
        m_waiting = QByteArray(data, qsizetype(size));
        m_waitingOffset = 0;
        m_gatherTimer.start(kGatherMs, Qt::PreciseTimer, this);
        return size;
    }
    bool wantsWrite = false;
    QString failure;
    const qint64 done = writeRecords(data, size, wantsWrite, failure);
    if (!failure.isEmpty()) {
        failLater(failure);
        return size;
    }
    if (done < size) {
        // The session has taken these bytes' first record: it is offered the same bytes again.
        m_waiting = QByteArray(data + done, qsizetype(size - done));
        m_waitingOffset = 0;
        m_writeWantsRead = !wantsWrite;
    }
    // Records the kernel did not take yet wait for room.
    updateNotifiers();
    return size;
}

void TlsSessionDevice::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_gatherTimer.timerId()) {
        QIODevice::timerEvent(event);
        return;
    }
    m_gatherTimer.stop();
    writeWaiting();
}

qint64 TlsSessionDevice::sendWaiting()
{
    qint64 written = 0;
    m_writeWantsRead = false;
    if (!m_session || m_failed)
        return 0;
    // Records already made leave before more are made, and while the kernel holds them back nothing new is.
    const size_t keptBefore = keptRecords();
    if (keptBefore > 0) {
        if (const int error = flushSocketBio(m_socket)) {
            failLater(sendFailure(error));
            return 0;
        }
        written += qint64(keptBefore - keptRecords());
    }
    if (keptRecords() == 0 && m_waitingOffset < m_waiting.size()) {
        bool wantsWrite = false;
        QString failure;
        const qint64 done = writeRecords(m_waiting.constData() + m_waitingOffset,
                                         qint64(m_waiting.size() - m_waitingOffset), wantsWrite, failure);
        m_waitingOffset += qsizetype(done);
        written += done;
        if (!failure.isEmpty()) {
            failLater(failure);
            return written;
        }
        m_writeWantsRead = m_waitingOffset < m_waiting.size() && !wantsWrite;
    }
    if (m_waitingOffset == m_waiting.size()) {
        m_waiting.clear();
        m_waitingOffset = 0;
    }
    updateNotifiers();
    return written;
}

void TlsSessionDevice::writeWaiting()
{
    // Held bytes go with whatever else leaves now.
    m_gatherTimer.stop();
    const qint64 written = sendWaiting();
    if (written <= 0)
        return;
    if (const std::function<void()> room = onRoom)
        room();
    else
        emit bytesWritten(written);
}

void TlsSessionDevice::readReady()
{
    QPointer<TlsSessionDevice> self(this);
    if (m_writeWantsRead)
        writeWaiting();
    if (self)
        readSession();
}

void TlsSessionDevice::writeReady()
{
    QPointer<TlsSessionDevice> self(this);
    if (m_readWantsWrite)
        readSession();
    if (self)
        writeWaiting();
}

void TlsSessionDevice::updateNotifiers()
{
    const bool open = m_session && !m_failed;
    // Bytes held to gather more wait for their timer, not for room in the kernel.
    const bool waiting = m_waitingOffset < m_waiting.size() && !m_gatherTimer.isActive();
    const bool kept = keptRecords() > 0;
    enableNotifiers(open && ((!m_ended && !m_readWantsWrite && bytesAvailable() < m_readLimit) ||
                             (waiting && m_writeWantsRead && !kept)),
                    open && ((waiting && !m_writeWantsRead) || m_readWantsWrite || kept));
}

void TlsSessionDevice::enableNotifiers(bool read, bool write)
{
    // Nearly every call finds both as they are: the notifiers are left alone then.
    if (read != m_readEnabled) {
        m_readEnabled = read;
        m_readNotifier->setEnabled(read);
    }
    if (write != m_writeEnabled) {
        m_writeEnabled = write;
        m_writeNotifier->setEnabled(write);
    }
}

void TlsSessionDevice::failLater(const QString& text)
{
    if (m_failed)
        return;
    m_failed = true;
    m_gatherTimer.stop();
    m_waiting.clear();
    m_waitingOffset = 0;
    updateNotifiers();
    QPointer<TlsSessionDevice> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (self)
                emit self->failed(text);
        },
        Qt::QueuedConnection);
}

void TlsSessionDevice::close()
{
    if (m_session && !m_failed) {
        writeWaiting();
        // The closing alert follows what was written; a peer that has not read it all sees the end anyway.
        if (m_session && !m_failed && m_waitingOffset == m_waiting.size() && keptRecords() == 0) {
            ERR_clear_error();
            SSL_shutdown(m_session);
            ERR_clear_error();
        }
    }
    releaseSession();
    QIODevice::close();
}

} // namespace Tolvik

/*
 * Presents an accepted connection as an unbuffered QIODevice: reads take bytes straight from the
 * kernel, while writes go through a SocketWriter made at the first send. The read notifier leads
 * to readable, which tells input from the end of the link; writer progress leads to room. Both
 * inform the owner by handler if one is set, else by signal. ended records the end of the link
 * once. After closeWhenWritten, an emptied writer or an ended link leads to deletion instead, and
 * the descriptor is closed in closeDescriptor.
 */
#include "tolvik/AcceptedSocket.h"

#include "tolvik/SocketWriter_p.h"

#include <QEvent>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tolvik {

namespace {

// What a close drops from the kernel's input at most: as much as a socket would have buffered ahead.
constexpr qint64 kDroppedInput = 1 << 20;

// How the transport reports a link that ended: the peer's end and a reset read the same.
QString endText(int error)
{
    return error == 0 || error == ECONNRESET || error == EPIPE ? QStringLiteral("The remote host closed the connection")
                                                               : qt_error_string(error);
}

bool peerName(int descriptor, sockaddr_storage& address)
{
    socklen_t size = sizeof address;
    return descriptor >= 0 && ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0;
}

// A read notifier that calls its socket straight when the descriptor is readable: a signal connection would
// cost every link a connection list of its own (some hundreds of bytes) for this one call.
class ReadNotifier : public QSocketNotifier
{
public:
    ReadNotifier(int descriptor, QObject* parent, std::function<void()> readable)
        : QSocketNotifier(descriptor, QSocketNotifier::Read, parent)
        , m_readable(std::move(readable))
    {
    }

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::SockAct && event->type() != QEvent::SockClose)
            return QSocketNotifier::event(event);
        m_readable();
        return true;
    }

private:
    std::function<void()> m_readable;
};

} // namespace

AcceptedSocket::AcceptedSocket(int descriptor)
    : m_descriptor(descriptor)
    , m_reader(new ReadNotifier(descriptor, this, [this] { readable(); }))
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Unbuffered keeps QIODevice from reading ahead, so unread input stays in the kernel, where
    // bytesAvailable counts it and dropInput finds it.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

AcceptedSocket::~AcceptedSocket()
{
    closeDescriptor();
}

QHostAddress AcceptedSocket::peerAddress() const
{
    sockaddr_storage address{};
    if (!peerName(m_descriptor, address))
        return QHostAddress();
    QHostAddress peer(reinterpret_cast<const sockaddr*>(&address));
    // A dual-stack listener reports IPv4 peers as mapped IPv6 addresses; these are turned back
    // into plain IPv4.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

quint16 AcceptedSocket::peerPort() const
{
    sockaddr_storage address{};
    if (!peerName(m_descriptor, address))
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

qint64 AcceptedSocket::bytesAvailable() const
{
    int available = 0;
    if (m_descriptor < 0 || m_ended || ::ioctl(m_descriptor, FIONREAD, &available) != 0)
        return QIODevice::bytesAvailable();
    return qint64(available) + QIODevice::bytesAvailable();
}

qint64 AcceptedSocket::bytesToWrite() const
{
    return m_writer ? m_writer->bytesToWrite() : 0;
}

void AcceptedSocket::send(const QByteArray& bytes)
{
    if (m_descriptor < 0)
        return;
    if (!m_writer) {
        m_writer = std::make_unique<SocketWriter>(m_descriptor, this);
        m_writer->onRoom = [this] { room(); };
        m_writer->onFailure = [this](const QString& text) { ended(text); };
    }
    m_writer->write(bytes);
    // The base from which room counts: with 150 bytes waiting here and 30 later, it reports 120
    // written.
    m_waitingSeen = m_writer->bytesToWrite();
}

void AcceptedSocket::flushWrites()
{
    if (!m_writer)
        return;
    m_writer->flush();
    // If the writer already called room during the flush, this call finds no difference and
    // reports nothing.
    room();
}

void AcceptedSocket::room()
{
    const qint64 waiting = m_writer->bytesToWrite();
    const qint64 written = m_waitingSeen - waiting;
    m_waitingSeen = waiting;
    if (m_closing) {
        if (waiting == 0)
            deleteLater();
        return;
    }
    if (written <= 0)
        return;
    // Copies: what runs may clear the handlers.
    if (const std::function<void()> room = onRoom)
        room();
    else
        emit bytesWritten(written);
}

void AcceptedSocket::setReadNotifications(bool on)
{
    // A descriptor at its end stays readable, so switching the notifier on again would fire it
    // without pause.
    if (m_descriptor >= 0 && !m_ended && !m_closing)
        m_reader->setEnabled(on);
}

qint64 AcceptedSocket::readData(char* data, qint64 maxSize)
{
    if (m_descriptor < 0 || m_ended)
        return -1;
    for (;;) {
        const ssize_t n = ::recv(m_descriptor, data, size_t(maxSize), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means nothing yet and -1 the end, which ended announces later from the event loop.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        ended(endText(n == 0 ? 0 : errno));
        return -1;
    }
}

qint64 AcceptedSocket::writeData(const char* data, qint64 size)
{
    send(QByteArray(data, int(size)));
    return size;
}

void AcceptedSocket::readable()
{
    int available = 0;
    // Stays 1 when FIONREAD counted input. Otherwise the peek decides: 0 is the peer's end, an
    // error other than would-block or interrupted ends the link too, and 1 means a byte came in
    // between.
    ssize_t peeked = 1;
    if (::ioctl(m_descriptor, FIONREAD, &available) != 0 || available <= 0) {
        // Readable with nothing to read: the peer's end or an error, unless input came meanwhile.
        char byte = 0;
        peeked = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended(endText(peeked == 0 ? 0 : errno));
            return;
        }
    }
    if (peeked <= 0)
        return;
    // A copy: what runs may clear the handler.
    if (const std::function<void()> readable = onReadable)
        readable();
    else
        emit readyRead();
}

void AcceptedSocket::ended(const QString& text)
{
    if (m_ended)
        return;
    m_ended = true;
    m_reader->setEnabled(false);
    if (m_closing) {
        deleteLater();
        return;
    }
    // Queued, since this may run inside a read or write whose caller does not expect a handler to
    // delete the socket. With this as context, the call is dropped if the socket goes first.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (const std::function<void(const QString&)> end = onEnded) {
                end(text);
                return;
            }
            emit failed(text);
            emit readChannelFinished();
        },
        Qt::QueuedConnection);
}

void AcceptedSocket::abort()
{
    closeDescriptor();
    // Called on the base class, as the virtual close leads back to abort.
    QIODevice::close();
}

void AcceptedSocket::close()
{
    abort();
}

void AcceptedSocket::closeWhenWritten()
{
    m_closing = true;
    m_reader->setEnabled(false);
    if (m_ended || bytesToWrite() == 0)
        deleteLater();
}

// Closing a TCP socket with unread input makes the kernel send a reset, which can cost the peer
// the last bytes sent to it. The limit, 64 full reads of 16384 bytes, keeps a peer that goes on
// sending from holding up the close.
void AcceptedSocket::dropInput()
{
    std::array<char, 16384> sink{};
    for (qint64 dropped = 0; dropped < kDroppedInput;) {
        const ssize_t n = ::recv(m_descriptor, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n <= 0)
            return;
        dropped += n;
    }
}

void AcceptedSocket::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    // Notifier and writer go before the close, because the system may give the same number to a
    // new descriptor at once. The -1 left behind makes a later call, as from the destructor after
    // abort, do nothing.
    m_reader->setEnabled(false);
    m_writer.reset();
    if (!m_ended)
        dropInput();
    ::close(std::exchange(m_descriptor, -1));
}

} // namespace Tolvik

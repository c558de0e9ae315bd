#pragma once

#include "tolvik/LinkQueue_p.h"

#include <QByteArray>
#include <QString>

#include <QPointer>

#include <functional>

class QObject;
class QSocketNotifier;
class QTcpSocket;

namespace Tolvik {

// The write side of a plain TCP socket: bytes go straight to the non-blocking descriptor while nothing waits,
// and only what the kernel did not take is kept, in order. A write notifier, made when the kernel first leaves
// bytes over (an idle link never needs one), serves the socket from then on, enabled only while bytes wait,
// so a write costs one system call and no event-loop change.
// Belongs to the socket's thread; the socket's own write buffer stays empty while a writer serves it. The
// notifier is the socket's child: a writer may end inside the notifier's own signal.
class SocketWriter
{
public:
    explicit SocketWriter(QTcpSocket* socket);
    // Writes on a descriptor that owner holds open for the writer's whole life; the notifier is owner's child.
    SocketWriter(int descriptor, QObject* owner);
    ~SocketWriter();
    SocketWriter(const SocketWriter&) = delete;
    SocketWriter& operator=(const SocketWriter&) = delete;

    // Writes bytes[offset..] after everything written before (shares the bytes, no copy).
    void write(const QByteArray& bytes, qsizetype offset = 0);
    // Bytes the kernel has not taken yet.
    qint64 bytesToWrite() const { return m_waitingBytes; }
    // Writes what waits, as far as the kernel takes it now.
    void flush();
    // Hands what waits to the socket's own buffer, for a close that lets the socket drain it (a QTcpSocket's
    // writer only).
    void handOver();

    // onRoom runs from the event loop after waiting bytes went out. onFailure runs once, where the kernel
    // refused a write (the link is gone; nothing more is written): possibly inside write().
    std::function<void()> onRoom;
    std::function<void(const QString&)> onFailure;

private:
    // Watches the socket until the waiting bytes can go, the notifier made on the first call.
    void waitForRoom();
    void writeWaiting();
    bool descriptorValid();
    void fail(int error);

    struct Chunk {
        QByteArray bytes;
        qsizetype offset;
    };
    QTcpSocket* m_socket; // null for a writer on a bare descriptor
    QObject* m_owner;
    const int m_descriptor;
    QPointer<QSocketNotifier> m_notifier;
    LinkQueue<Chunk> m_waiting;
    qint64 m_waitingBytes = 0;
    bool m_failed = false;
};

} // namespace Tolvik

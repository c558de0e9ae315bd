#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace Tolvik {

class SocketWriter;

// An accepted TCP connection served on its bare descriptor: one read notifier, no read buffer (what arrived
// waits in the kernel until it is read) and the writes of a SocketWriter, whose write notifier exists only
// once the kernel has left bytes over. The end of the link (the peer's FIN, a reset, an error) is seen as
// soon as the descriptor reports it. Belongs to the thread that made it.
class AcceptedSocket : public QIODevice
{
    Q_OBJECT
public:
    // Takes the connected descriptor and its ownership; it is made non-blocking, without Nagle's delay.
    explicit AcceptedSocket(int descriptor);
    ~AcceptedSocket() override;
    AcceptedSocket(const AcceptedSocket&) = delete;
    AcceptedSocket& operator=(const AcceptedSocket&) = delete;

    int descriptor() const { return m_descriptor; }
    // The peer's address, IPv4 addresses without their IPv6 mapping, and its port; null and 0 when unknown.
    QHostAddress peerAddress() const;
    quint16 peerPort() const;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    // Writes after everything written before, sharing the bytes: only what the kernel does not take now waits.
    void send(const QByteArray& bytes);
    // Writes what waits as far as the kernel takes it now.
    void flushWrites();
    // While off, input that arrives raises no readyRead (it waits in the kernel, whose full buffer then closes
    // the TCP window towards the sender).
    void setReadNotifications(bool on);
    // Closes the descriptor at once; nothing waiting is written.
    void abort();
    // Writes out what waits, then closes the descriptor and deletes this socket (also when the link fails).
    void closeWhenWritten();
    void close() override;

    // Where set, these are called in place of the signals readyRead, bytesWritten and failed (with
    // readChannelFinished), which costs a link no signal connections. Set and cleared on the socket's thread.
    std::function<void()> onReadable;
    std::function<void()> onRoom;
    std::function<void(const QString&)> onEnded;

signals:
    // The link ended without a close from this side (the peer's FIN, a reset, an error), with the text that
    // says how. Raised once, from the event loop.
    void failed(const QString& text);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void readable();
    // Records the end of the link and raises failed with the text from the event loop.
    void ended(const QString& text);
    void room();
    // Reads and drops what the kernel holds (bounded), so the close sends a FIN rather than a reset.
    void dropInput();
    void closeDescriptor();

    int m_descriptor;
    QSocketNotifier* m_reader;
    std::unique_ptr<SocketWriter> m_writer;
    qint64 m_waitingSeen = 0; // the writer's waiting bytes after the last write, for bytesWritten
    bool m_ended = false;
    bool m_closing = false;
};

} // namespace Tolvik

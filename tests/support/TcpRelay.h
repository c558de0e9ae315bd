#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

#include <memory>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// A TCP relay on 127.0.0.1, port 0, in front of a target port: each accepted connection gets its own
// connection to the target and bytes flow both ways. A test can cut every link, hold the bytes back
// (a delayed link) and release them, and refuse new connections while the link is "down".
// Lives on the Qt main thread.
class TcpRelay
{
public:
    explicit TcpRelay(quint16 targetPort);
    ~TcpRelay();

    QUrl url(const char* scheme = "tcp") const;
    // Aborts every relayed connection at both ends. Not from inside a relay socket's own signal.
    void cut();
    // While held, bytes in both directions wait in the relay; release() passes them on in order.
    void hold();
    void release();
    // Holds by itself once that many more bytes have passed towards the connecting side.
    void holdAfterBytesToSource(quint64 bytes) { m_holdAtSource = m_bytesToSource + bytes; }
    // The same towards the target: what the connecting side sends after that many bytes waits in the relay,
    // however fast it sends and however slow the target reads.
    void holdAfterBytesToTarget(quint64 bytes) { m_holdAtTarget = m_bytesToTarget + bytes; }
    bool isHeld() const { return m_held; }
    // While frozen, the relay stops reading from the connecting side, whose sends then back up in its
    // own buffers as on a stalled link; thaw() reads on.
    void freeze();
    void thaw();
    // While refusing, new connections are closed as soon as they arrive.
    void setRefusing(bool refusing) { m_refusing = refusing; }

    int acceptedCount() const { return m_accepted; }
    // Bytes passed on towards the target, over every link so far.
    quint64 bytesToTarget() const { return m_bytesToTarget; }
    // Bytes waiting in the relay towards the target (while held).
    quint64 waitingBytesToTarget() const;
    // The same towards the connecting side.
    quint64 bytesToSource() const { return m_bytesToSource; }
    quint64 waitingBytesToSource() const;
    int liveLinkCount() const;

private:
    struct Link;
    void pump(Link& link);

    quint16 m_targetPort;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Link>> m_links;
    bool m_held = false;
    bool m_frozen = false;
    bool m_refusing = false;
    int m_accepted = 0;
    quint64 m_bytesToTarget = 0;
    quint64 m_bytesToSource = 0;
    quint64 m_holdAtSource = 0;
    quint64 m_holdAtTarget = 0;
};

} // namespace TestSupport

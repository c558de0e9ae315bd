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
    // While refusing, new connections are closed as soon as they arrive.
    void setRefusing(bool refusing) { m_refusing = refusing; }

    int acceptedCount() const { return m_accepted; }
    int liveLinkCount() const;

private:
    struct Link;
    void pump(Link& link);

    quint16 m_targetPort;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Link>> m_links;
    bool m_held = false;
    bool m_refusing = false;
    int m_accepted = 0;
};

} // namespace TestSupport

/*
 * Passes bytes between accepted sockets and a target port through two buffers per link. Socket
 * signals fill the buffers and pump() empties them, unless the relay is held. Holding still reads
 * from the sockets and keeps the bytes here, whereas freezing stops reading from the connecting
 * side. The byte counters and hold thresholds span all links, and links stay listed after a
 * disconnect until cut() deletes them.
 */
#include "support/TcpRelay.h"

#include <QTcpSocket>

namespace TestSupport {

// Heap-allocated, so the pointer captured by the signal handlers stays valid while m_links grows.
struct TcpRelay::Link {
    QTcpSocket* front = nullptr;
    QTcpSocket* back = nullptr;
    QByteArray toBack;
    QByteArray toFront;
    bool backConnected = false;
};

TcpRelay::TcpRelay(quint16 targetPort)
    : m_targetPort(targetPort)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Refused connections are counted too.
            ++m_accepted;
            if (m_refusing) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto link = std::make_unique<Link>();
            Link* l = link.get();
            l->front = socket;
            l->back = new QTcpSocket();
            if (m_frozen)
                l->front->setReadBufferSize(1);
            QObject::connect(l->front, &QTcpSocket::readyRead, [this, l] {
                if (m_frozen)
                    return;
                l->toBack += l->front->readAll();
                pump(*l);
            });
            QObject::connect(l->back, &QTcpSocket::readyRead, [this, l] {
                l->toFront += l->back->readAll();
                pump(*l);
            });
            // Bytes that arrived from the front before this point have been waiting in toBack.
            QObject::connect(l->back, &QTcpSocket::connected, [this, l] {
                l->backConnected = true;
                pump(*l);
            });
            // One end going away takes the other with it, once what it sent has been passed on.
            QObject::connect(l->front, &QTcpSocket::disconnected, [l] { l->back->disconnectFromHost(); });
            QObject::connect(l->back, &QTcpSocket::disconnected, [l] { l->front->disconnectFromHost(); });
            l->back->connectToHost(QHostAddress::LocalHost, m_targetPort);
            m_links.push_back(std::move(link));
        }
    });
}

TcpRelay::~TcpRelay()
{
    cut();
}

QUrl TcpRelay::url(const char* scheme) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_server.serverPort()));
}

// A threshold of 0 means none is set. With 100 bytes passed and a threshold of 110, a 25-byte
// buffer sends 10, keeps 15 and sets the hold. The threshold is then cleared, so it fires once,
// and the early return stops the other direction as well.
void TcpRelay::pump(Link& link)
{
    if (m_held)
        return;
    if (!link.toFront.isEmpty() && link.front->state() == QAbstractSocket::ConnectedState) {
        if (m_holdAtSource != 0 && m_bytesToSource + quint64(link.toFront.size()) >= m_holdAtSource) {
            const int room = int(m_holdAtSource - m_bytesToSource);
            link.front->write(link.toFront.left(room));
            link.toFront.remove(0, room);
            m_bytesToSource += quint64(room);
            m_holdAtSource = 0;
            m_held = true;
            return;
        }
        link.front->write(link.toFront);
        m_bytesToSource += quint64(link.toFront.size());
        link.toFront.clear();
    }
    if (link.backConnected && !link.toBack.isEmpty() && link.back->state() == QAbstractSocket::ConnectedState) {
        if (m_holdAtTarget != 0 && m_bytesToTarget + quint64(link.toBack.size()) >= m_holdAtTarget) {
            const int room = int(m_holdAtTarget - m_bytesToTarget);
            link.back->write(link.toBack.left(room));
            link.toBack.remove(0, room);
            m_bytesToTarget += quint64(room);
            m_holdAtTarget = 0;
            m_held = true;
            return;
        }
        link.back->write(link.toBack);
        m_bytesToTarget += quint64(link.toBack.size());
        link.toBack.clear();
    }
}

void TcpRelay::cut()
{
    std::vector<std::unique_ptr<Link>> links;
    links.swap(m_links);
    for (const auto& link : links) {
        // Signals are cut first, so that abort() does not run the disconnected handlers, which
        // reach for the other socket.
        link->front->disconnect();
        link->back->disconnect();
        link->front->abort();
        link->back->abort();
        delete link->front;
        delete link->back;
    }
}

void TcpRelay::hold()
{
    m_held = true;
}

void TcpRelay::release()
{
    // Must be cleared before pumping, or pump() returns at once. A threshold reached during the
    // loop sets the hold again, and the remaining links keep their bytes.
    m_held = false;
    for (const auto& link : m_links)
        pump(*link);
}

// Qt then buffers at most one byte per front socket; the rest fills the system's buffers until the
// sender stalls. Bytes from the target still flow.
void TcpRelay::freeze()
{
    m_frozen = true;
    for (const auto& link : m_links)
        link->front->setReadBufferSize(1);
}

void TcpRelay::thaw()
{
    m_frozen = false;
    for (const auto& link : m_links) {
        // 0 means no limit. What Qt already holds is read here, because its readyRead was ignored
        // while frozen and may not come again.
        link->front->setReadBufferSize(0);
        link->toBack += link->front->readAll();
        pump(*link);
    }
}

// Also counts bytes waiting for the target connection to open, not just held ones.
quint64 TcpRelay::waitingBytesToTarget() const
{
    quint64 bytes = 0;
    for (const auto& link : m_links)
        bytes += quint64(link->toBack.size());
    return bytes;
}

quint64 TcpRelay::waitingBytesToSource() const
{
    quint64 bytes = 0;
    for (const auto& link : m_links)
        bytes += quint64(link->toFront.size());
    return bytes;
}

// Looks at the socket state, since m_links still lists links that have disconnected.
int TcpRelay::liveLinkCount() const
{
    int count = 0;
    for (const auto& link : m_links) {
        if (link->front->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

} // namespace TestSupport

#include "support/ScriptedPeer.h"

#include "support/WaitFor.h"

#include "tolvik/TransportManagerTCP.h"

#include <QTcpSocket>
#include <QUrl>

namespace TestSupport {

ScriptedPeer::ScriptedPeer(std::shared_ptr<Tolvik::TransportManager> transport)
    : m_transport(std::move(transport))
{
    m_transport->setAllReceivers(this);
}

ScriptedPeer::~ScriptedPeer()
{
    m_transport->setAllReceivers(nullptr);
}

void ScriptedPeer::receiveData(int stream, const QByteArray& bundle)
{
    m_received.push_back({stream, bundle});
    if (m_hook)
        m_hook(*this, stream, bundle);
}

void ScriptedPeer::send(int stream, const QByteArray& bundle)
{
    m_transport->send(stream, bundle);
    m_transport->flush();
}

std::vector<QByteArray> ScriptedPeer::receivedOn(int stream) const
{
    std::vector<QByteArray> out;
    for (const Bundle& b : m_received) {
        if (b.stream == stream)
            out.push_back(b.bytes);
    }
    return out;
}

bool ScriptedPeer::waitForBundles(int stream, size_t count, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return receivedOn(stream).size() >= count; }, timeout);
}

ScriptedTcpServer::ScriptedTcpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto transport = std::make_shared<Tolvik::TransportManagerTCP>(
                QStringLiteral("scripted-server-%1").arg(m_peers.size() + 1), true);
            transport->init(socket);
            auto peer = std::make_unique<ScriptedPeer>(transport);
            peer->setHook(m_hook);
            m_peers.push_back(std::move(peer));
        }
    });
}

ScriptedTcpServer::~ScriptedTcpServer()
{
    for (const auto& peer : m_peers)
        peer->transport()->close();
}

QUrl ScriptedTcpServer::url(const char* scheme) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port()));
}

bool ScriptedTcpServer::waitForPeers(size_t count, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return m_peers.size() >= count; }, timeout);
}

} // namespace TestSupport

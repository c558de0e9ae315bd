#include "support/ScriptedPeer.h"

#include "support/WaitFor.h"

#include "tolvik/TransportManagerTCP.h"

#include <QSslSocket>
#include <QTcpServer>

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

// Plain connections become TCP transports; TLS ones a device transport over the encrypted socket.
class ScriptedTcpServer::Listener : public QTcpServer
{
public:
    Listener(ScriptedTcpServer& owner, QSslCertificate certificate, QSslKey key)
        : m_owner(owner)
        , m_certificate(std::move(certificate))
        , m_key(std::move(key))
    {
        listen(QHostAddress::LocalHost, 0);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const QString name = QStringLiteral("scripted-server-%1").arg(m_owner.m_peers.size() + 1);
        if (m_certificate.isNull()) {
            auto* socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
            auto transport = std::make_shared<Tolvik::TransportManagerTCP>(name, true);
            transport->init(socket);
            m_owner.adopt(transport);
            return;
        }
        auto* socket = new QSslSocket;
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        auto transport = std::make_shared<Tolvik::TransportManagerQIODevice>(name, true);
        transport->setDevice(socket);
        auto* t = transport.get();
        QObject::connect(socket, &QSslSocket::encrypted, t, [t] { t->startHandShake(); });
        socket->startServerEncryption();
        m_owner.adopt(transport);
    }

private:
    ScriptedTcpServer& m_owner;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

ScriptedTcpServer::ScriptedTcpServer()
    : ScriptedTcpServer(QSslCertificate(), QSslKey())
{
}

ScriptedTcpServer::ScriptedTcpServer(const QSslCertificate& certificate, const QSslKey& key)
    : m_server(std::make_unique<Listener>(*this, certificate, key))
{
}

ScriptedTcpServer::~ScriptedTcpServer()
{
    for (const auto& peer : m_peers)
        peer->transport()->close();
}

void ScriptedTcpServer::adopt(std::shared_ptr<Tolvik::TransportManager> transport)
{
    auto peer = std::make_unique<ScriptedPeer>(std::move(transport));
    peer->setHook(m_hook);
    m_peers.push_back(std::move(peer));
}

quint16 ScriptedTcpServer::port() const
{
    return m_server->serverPort();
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

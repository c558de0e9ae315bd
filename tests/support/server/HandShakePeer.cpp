#include "support/server/HandShakePeer.h"

#include "support/WaitFor.h"

#include "protocol/MessageConnectionShutdown.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageQuillonMigrationsList.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

#include <stdexcept>

namespace TestSupport {

namespace {

template <typename MessageT>
QByteArray appendMessage(const QByteArray& bytes, const MessageT& message)
{
    Brisko::BundleCore bundle(bytes);
    Korrin::MessageWriter writer(bundle, nullptr, Korrin::kProtocol_3_2_0);
    message.write(writer);
    return bundle.bytes();
}

} // namespace

HandShakePeer::Script& HandShakePeer::Script::initKey()
{
    return initKey(Korrin::MessageHandShakeInitKey::defaultKey());
}

HandShakePeer::Script& HandShakePeer::Script::initKey(const QByteArray& key)
{
    Korrin::MessageHandShakeInitKey message;
    message.key = key;
    m_bytes = appendMessage(m_bytes, message);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::connect(const QList<QByteArray>& protocols)
{
    Korrin::MessageHandShakeConnect message;
    message.protocols = protocols;
    m_bytes = appendMessage(m_bytes, message);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::reconnect(const QByteArray& token)
{
    Korrin::MessageHandShakeReconnect message;
    message.token = token;
    m_bytes = appendMessage(m_bytes, message);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::credentials(const QString& password, const QString& token)
{
    Korrin::MessageHandShakeCredentialsSend message;
    message.password = password;
    message.token = token;
    m_bytes = appendMessage(m_bytes, message);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::migrations(const QMap<QByteArray, uint32_t>& versions)
{
    Korrin::MessageQuillonMigrationsList message;
    message.migrations = versions;
    m_bytes = appendMessage(m_bytes, message);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::rawType(uint32_t type)
{
    m_bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return *this;
}

HandShakePeer::Script& HandShakePeer::Script::raw(const QByteArray& bytes)
{
    m_bytes.append(bytes);
    return *this;
}

HandShakePeer::HandShakePeer(std::shared_ptr<Tolvik::TransportManager> transport)
    : m_transport(std::move(transport))
{
    m_transport->setReceiver(0, this);
}

std::unique_ptr<HandShakePeer> HandShakePeer::inProcess(Korrin::KorrinServer& server)
{
    auto client = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("test-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("test-server-end"));
    client->setPeer(serverEnd);
    serverEnd->setPeerAddress("in-process");
    std::unique_ptr<HandShakePeer> peer(new HandShakePeer(client));
    server.connectTransport(serverEnd);
    return peer;
}

std::unique_ptr<HandShakePeer> HandShakePeer::tcp(uint16_t port, const QString& host, const QString& from)
{
    auto client = std::make_shared<Tolvik::TransportManagerTCP>(QStringLiteral("test-client"), false);
    std::unique_ptr<HandShakePeer> peer(new HandShakePeer(client));
    if (!from.isEmpty()) {
        auto* socket = new QTcpSocket;
        socket->bind(QHostAddress(from));
        socket->connectToHost(host, port);
        client->init(socket);
        return peer;
    }
    const QString authority = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    client->init(QUrl(QStringLiteral("tcp://%1:%2").arg(authority).arg(port)));
    return peer;
}

HandShakePeer::~HandShakePeer()
{
    m_transport->setReceiver(0, nullptr);
    m_transport->close();
}

void HandShakePeer::send(const QByteArray& bundle, int stream)
{
    m_transport->send(stream, bundle);
}

void HandShakePeer::receiveData(int, const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, m_protocolVersion);
    Bundle decoded;
    try {
        while (!reader.atEnd()) {
            Message m;
            m.type = reader.readMessageType();
            switch (m.type) {
            case Korrin::MESSAGE_HAND_SHAKE_CONNECT_RESPONSE: {
                Korrin::MessageHandShakeConnectResponse r;
                r.read(reader);
                m.accepted = r.accepted;
                m.text = r.message;
                m.protocol = r.protocol;
                m.serverVersion = r.serverVersion;
                m.serverId = r.serverId;
                m.serverName = r.serverEndonym;
                if (r.accepted != Korrin::MessageHandShakeConnectResponse::Refused)
                    m_protocolVersion = static_cast<unsigned int>(Korrin::versionInt(r.protocol));
                break;
            }
            case Korrin::MESSAGE_HAND_SHAKE_CONFIG: {
                Korrin::MessageHandShakeConfig r;
                r.read(reader);
                m.config = r.config;
                break;
            }
            case Korrin::MESSAGE_HAND_SHAKE_SET_CONNECTION_ID: {
                Korrin::MessageHandShakeSetConnectionId r;
                r.read(reader);
                m.connectionId = r.connectionId;
                break;
            }
            case Korrin::MESSAGE_HAND_SHAKE_SET_TOKEN: {
                Korrin::MessageHandShakeSetToken r;
                r.read(reader);
                m.token = r.token;
                break;
            }
            case Korrin::MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE: {
                Korrin::MessageHandShakeCredentialsResponse r;
                r.read(reader);
                m.text = r.message;
                m.errorCode = r.errorCode;
                m.userId = r.userId;
                m.userName = r.username;
                m.tokenHash = r.tokenHash;
                break;
            }
            case Korrin::MESSAGE_CONNECTION_SHUTDOWN: {
                Korrin::MessageConnectionShutdown r;
                r.read(reader);
                m.text = r.reason;
                break;
            }
            default:
                throw std::invalid_argument("unexpected message type " + std::to_string(m.type));
            }
            decoded.push_back(std::move(m));
        }
    } catch (const std::exception& e) {
        m_decodeError = QString::fromUtf8(e.what());
    }
    m_bundles.push_back(std::move(decoded));
}

bool HandShakePeer::waitForBundles(size_t n, std::chrono::milliseconds timeout) const
{
    return waitFor([this, n] { return m_bundles.size() >= n; }, timeout);
}

bool HandShakePeer::hasEnded() const
{
    return m_transport->state() == Tolvik::TransportManager::STATE_LOST
        || m_transport->state() == Tolvik::TransportManager::STATE_CLOSED;
}

bool HandShakePeer::waitForEnd(std::chrono::milliseconds timeout) const
{
    return waitFor([this] { return hasEnded(); }, timeout);
}

} // namespace TestSupport

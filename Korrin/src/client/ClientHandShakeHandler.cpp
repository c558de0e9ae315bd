#include "client/ClientHandShakeHandler.h"

#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "protocol/ActionT.h"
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
#include "protocol/ProtocolVersion.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QTimer>

#include <stdexcept>

namespace Korrin {

ClientHandShakeAction::~ClientHandShakeAction() = default;

namespace {

class ClientActionHandShakeConnectResponse : public ActionT<MessageHandShakeConnectResponse, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override { handler.processHandshakeResponse(m_message); }
};

class ClientActionHandShakeConfig : public ActionT<MessageHandShakeConfig, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override { handler.processServerConfig(m_message); }
};

class ClientActionHandShakeSetConnectionId : public ActionT<MessageHandShakeSetConnectionId, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override { handler.setConnectionId(m_message.connectionId); }
};

class ClientActionConnectionCredentialsResponse
    : public ActionT<MessageHandShakeCredentialsResponse, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override
    {
        handler.processConnectionCredentialsResponse(m_message);
    }
};

class ClientActionHandShakeSetToken : public ActionT<MessageHandShakeSetToken, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override { handler.tokenReceived(m_message); }
};

class ClientActionHandShakeShutdown : public ActionT<MessageConnectionShutdown, ClientHandShakeAction>
{
public:
    void perform(ClientHandShakeHandler& handler) override { handler.processShutdown(m_message); }
};

ErrorFlag credentialsErrorFlag(int32_t code)
{
    switch (code) {
    case MessageHandShakeCredentialsResponse::InvalidArgument:
        return ERROR_INVALID_CREDENTIALS;
    case MessageHandShakeCredentialsResponse::PermissionDenied:
        return ERROR_PERMISSION_DENIED;
    case MessageHandShakeCredentialsResponse::UserBlocked:
        return ERROR_USER_BLOCKED;
    default:
        return ERROR_LOGIN_FAILED;
    }
}

} // namespace

std::shared_ptr<ClientHandShakeHandler> ClientHandShakeHandler::create(ClientToServerConnectionInternal& connection,
                                                                       std::shared_ptr<Tolvik::TransportManager> transport)
{
    std::shared_ptr<ClientHandShakeHandler> handler(new ClientHandShakeHandler(connection, std::move(transport)));
    Tolvik::TransportManager& t = *handler->m_transport;
    t.setReceiver(STREAM_HAND_SHAKE, handler.get());
    std::weak_ptr<ClientHandShakeHandler> weak = handler;
    handler->m_stateListener = t.eventAddListener("state-changed", nullptr, Ostrel::Node::SYNCHRONOUS,
                                                  [weak](const Ferrow::BinaryData&) {
                                                      if (auto self = weak.lock())
                                                          self->transportStateChanged();
                                                  });
    if (t.state() == Tolvik::TransportManager::STATE_CONNECTED)
        handler->sendOpeningBundle();
    return handler;
}

ClientHandShakeHandler::ClientHandShakeHandler(ClientToServerConnectionInternal& connection,
                                               std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(&connection)
    , m_transport(std::move(transport))
    , m_writer(m_bundle, &connection.statistics(), connection.protocolVersion())
{
    m_factory.addFactory<ClientActionHandShakeConnectResponse>(MESSAGE_HAND_SHAKE_CONNECT_RESPONSE);
    m_factory.addFactory<ClientActionHandShakeConfig>(MESSAGE_HAND_SHAKE_CONFIG);
    m_factory.addFactory<ClientActionHandShakeSetConnectionId>(MESSAGE_HAND_SHAKE_SET_CONNECTION_ID);
    m_factory.addFactory<ClientActionConnectionCredentialsResponse>(MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE);
    m_factory.addFactory<ClientActionHandShakeSetToken>(MESSAGE_HAND_SHAKE_SET_TOKEN);
    m_factory.addFactory<ClientActionHandShakeShutdown>(MESSAGE_CONNECTION_SHUTDOWN);
}

ClientHandShakeHandler::~ClientHandShakeHandler()
{
    m_transport->eventRemoveListener(m_stateListener);
    if (m_transport->receiver(STREAM_HAND_SHAKE) == this)
        m_transport->setReceiver(STREAM_HAND_SHAKE, nullptr);
}

bool ClientHandShakeHandler::quiet() const
{
    return Tolvik::TransportManager::hasConnectionFailure(m_transport->peerAddress());
}

void ClientHandShakeHandler::startHandShake(bool reconnect)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QByteArray peer = m_transport->peerAddress();
    if (quiet())
        Ferrow::Trace::debug("Starting handshake to %s to server at %s", reconnect ? "reconnect" : "connect",
                             peer.constData());
    else
        Ferrow::Trace::info("Starting handshake to %s to server at %s", reconnect ? "reconnect" : "connect",
                            peer.constData());
    m_reconnect = reconnect;
    if (m_transport->state() == Tolvik::TransportManager::STATE_CONNECTED)
        sendOpeningBundle();
    // In-process handshakes have no time-out.
    if (dynamic_cast<Tolvik::TransportManagerThreadToThread*>(m_transport.get()))
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    std::weak_ptr<ClientHandShakeHandler> weak = weak_from_this();
    QObject::connect(m_timer.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->timedOut();
    });
    m_timer->start(m_handshakeTimeoutMs);
}

void ClientHandShakeHandler::resetHandshakeTimeout(std::optional<int> ms)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_timer)
        m_timer->start(ms.value_or(m_handshakeTimeoutMs));
}

void ClientHandShakeHandler::sendOpeningBundle()
{
    if (m_state == Handshake || !m_connection || !m_transport)
        return;
    m_state = Handshake;
    m_bundle.clear();
    MessageHandShakeInitKey initKey;
    initKey.key = MessageHandShakeInitKey::defaultKey();
    initKey.write(m_writer);
    if (m_reconnect) {
        MessageHandShakeReconnect reconnect;
        reconnect.token = m_connection->reconnectToken();
        reconnect.write(m_writer);
    } else {
        MessageHandShakeConnect connect;
        connect.protocols = supportedProtocols();
        connect.write(m_writer);
    }
    m_transport->send(STREAM_HAND_SHAKE, m_bundle.bytes());
}

void ClientHandShakeHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection)
        return;
    if (stream != STREAM_HAND_SHAKE)
        Ferrow::Trace::fatal("ClientHandShakeHandler::receiveData # wrong data class %d", stream);
    // The handler may be dropped by what a message triggers; keep it until the bundle is done.
    const std::shared_ptr<ClientHandShakeHandler> keep = shared_from_this();
    try {
        const Brisko::BundleCore core(bundle);
        MessageReader reader(core, &m_connection->statistics(), m_writer.protocolVersion());
        while (!reader.atEnd()) {
            const MessageType type = reader.readMessageType();
            const std::shared_ptr<ClientHandShakeAction> action = m_factory.create(type);
            if (!action)
                throwMissingFactory("ActionFactory", type, reader.offset(), 0, 0);
            action->readFrom(reader);
            action->perform(*this);
            if (!m_connection)
                return;
            // A protocol chosen by a connect response governs the messages behind it.
            reader.setProtocolVersion(m_writer.protocolVersion());
        }
    } catch (const std::exception& e) {
        if (!m_connection)
            return;
        Ferrow::Trace::error("ClientHandShakeHandler::receiveData # %u # Caught exception %s",
                             m_connection->connectionId(), e.what());
        m_connection->stopAfterError(QStringLiteral("Problem in hand shake handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClientHandShakeHandler::processHandshakeResponse(const MessageHandShakeConnectResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_serverVersion = Ferrow::VersionString(QString::fromUtf8(response.serverVersion));
    m_serverId = QString::fromUtf8(response.serverId);
    if (!m_connection)
        return;
    if (m_state != Handshake) {
        finishHandShake(ConnectionFailedTemporary, ERROR_HANDSHAKE_STATE,
                        QStringLiteral("Connection has wrong internal state: %1").arg(int(m_state)));
        return;
    }
    const QByteArray peer = m_transport->peerAddress();
    if (m_reconnect) {
        if (response.accepted == MessageHandShakeConnectResponse::Resumed) {
            Ferrow::Trace::info("Reconnected to server at %s", peer.constData());
            finishHandShake(Connected, ERROR_NONE, QString());
        } else {
            Ferrow::Trace::info("Reconnecting to server at %s failed", peer.constData());
            finishHandShake(ConnectionFailedPermanent, ERROR_RECONNECT_REFUSED, response.message);
        }
        return;
    }
    if (response.accepted == MessageHandShakeConnectResponse::Accept) {
        const bool accepted = m_connection->selectProtocol(response.protocol);
        if (accepted)
            m_writer.setProtocolVersion(m_connection->protocolVersion());
        if (!response.serverVersion.isEmpty() && !quiet())
            Ferrow::Trace::info("Server %s version is %s", peer.constData(), response.serverVersion.constData());
        if (accepted)
            m_stageBits |= STAGE_PROTOCOL;
        else
            finishHandShake(ConnectionFailedTemporary, ERROR_HANDSHAKE_STATE,
                            QStringLiteral("Server did not approve any protocol versions"));
        return;
    }
    const QString text = response.message.isEmpty() ? QStringLiteral("Connection refused by the server") : response.message;
    Ferrow::Trace::error("Handshake with server at %s failed: %s", peer.constData(), qUtf8Printable(text));
    if (!response.serverVersion.isEmpty())
        Ferrow::Trace::info("Server %s version is %s", peer.constData(), response.serverVersion.constData());
    finishHandShake(ConnectionFailedPermanent, ERROR_REFUSED, text);
}

void ClientHandShakeHandler::processServerConfig(const MessageHandShakeConfig& config)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection)
        return;
    m_connection->setSharedServerConfig(config.config);
    if (m_state != Handshake || !m_connection)
        return;
    m_bundle.clear();
    MessageQuillonMigrationsList list;
    list.migrations = createMigrationsList();
    list.write(m_writer);
    m_transport->send(STREAM_HAND_SHAKE, m_bundle.bytes());
}

QMap<QByteArray, uint32_t> ClientHandShakeHandler::createMigrationsList() const
{
    if (!m_connection)
        return {};
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection->manager().lock();
    if (!manager)
        return {};
    return manager->moduleVersions();
}

void ClientHandShakeHandler::setConnectionId(int32_t id)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection || !m_transport || m_writer.protocolVersion() == 0)
        return;
    m_stageBits |= STAGE_CREDENTIALS_SENT;
    m_connectionId = id;
    m_connection->setConnectionId(static_cast<unsigned int>(id));
    m_bundle.clear();
    MessageHandShakeCredentialsSend credentials;
    credentials.password = m_connection->connectionPassword();
    credentials.token = m_connection->loginToken();
    credentials.write(m_writer);
    m_transport->send(STREAM_HAND_SHAKE, m_bundle.bytes());
}

void ClientHandShakeHandler::processConnectionCredentialsResponse(const MessageHandShakeCredentialsResponse& response)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection)
        return;
    if (response.errorCode == MessageHandShakeCredentialsResponse::Success) {
        m_stageBits |= STAGE_LOGGED_IN;
        m_userId = response.userId;
        m_username = response.username;
        m_tokenHash = response.tokenHash;
        return;
    }
    finishHandShake(ConnectionFailedPermanent, credentialsErrorFlag(response.errorCode), response.message);
}

void ClientHandShakeHandler::tokenReceived(const MessageHandShakeSetToken& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_connection)
        return;
    m_reconnectToken = message.token;
    m_stageBits |= STAGE_TOKEN;
    if (m_stageBits == STAGE_ALL)
        finishHandShake(Connected, ERROR_NONE, QString());
    else
        finishHandShake(ConnectionFailedTemporary, ERROR_HANDSHAKE_STATE,
                        QStringLiteral("Hand shake should be ready but some stage didn't complete"));
}

void ClientHandShakeHandler::processShutdown(const MessageConnectionShutdown& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_connection)
        m_connection->stopAfterError(message.reason);
}

void ClientHandShakeHandler::transportStateChanged()
{
    if (!m_connection || !m_transport)
        return;
    const int state = m_transport->state();
    if (state == Tolvik::TransportManager::STATE_CONNECTED) {
        sendOpeningBundle();
    } else if (state == Tolvik::TransportManager::STATE_LOST || state == Tolvik::TransportManager::STATE_CLOSED) {
        if (m_transport->protocolError())
            finishHandShake(ConnectionFailedPermanent, ERROR_REFUSED, m_transport->errorString());
        else
            finishHandShake(ConnectionFailedTemporary, ERROR_CONNECTION, m_transport->errorString());
    }
}

void ClientHandShakeHandler::timedOut()
{
    if (m_state == Connected || m_state == ConnectionFailedTemporary || m_state == ConnectionFailedPermanent)
        return;
    finishHandShake(ConnectionFailedTemporary, ERROR_CONNECTION, QStringLiteral("Connection timed out"));
}

void ClientHandShakeHandler::finishHandShake(ConnectionState state, ErrorFlags flag, const QString& text)
{
    m_state = state;
    if (m_connection)
        m_connection->handShakeFinished(this, flag, text);
}

} // namespace Korrin

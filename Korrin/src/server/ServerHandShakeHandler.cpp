#include "server/ServerHandShakeHandler.h"

#include "core/KorrinErrors.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageQuillonMigrationsList.h"
#include "protocol/MessageReader.h"
#include "protocol/ProtocolVersion.h"
#include "server/ConstantTime.h"
#include "server/HandShakeRefusalLog_p.h"
#include "server/KorrinServer.h"
#include "sync/LoggedInConnection.h"
#include "server/ServerHandShakeActions_p.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"
#include "futures/Unit.h"
#include "tolvik/TransportManager.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QTimer>

#include <stdexcept>

namespace Korrin {

namespace {

const ActionFactoryT<ServerHandShakeAction>& handShakeActionFactory()
{
    static const ActionFactoryT<ServerHandShakeAction> factory = [] {
        ActionFactoryT<ServerHandShakeAction> f;
        f.addFactory<ServerActionHandShakeInitKey>(MESSAGE_HAND_SHAKE_INIT_KEY);
        f.addFactory<ServerActionHandShakeConnect>(MESSAGE_HAND_SHAKE_CONNECT);
        f.addFactory<ServerActionHandShakeReconnect>(MESSAGE_HAND_SHAKE_RECONNECT);
        f.addFactory<ServerActionHandShakeCredentialsSend>(MESSAGE_HAND_SHAKE_CREDENTIALS_SEND);
        f.addFactory<ServerActionQuillonMigrationsList>(MESSAGE_QUILLON_MIGRATIONS_LIST);
        return f;
    }();
    return factory;
}

} // namespace

ServerHandShakeHandler::ServerHandShakeHandler(const std::shared_ptr<KorrinServer>& server,
                                               const std::shared_ptr<Tolvik::TransportManager>& transport,
                                               uint32_t connectionId, bool internal)
    : m_server(server), m_statistics(std::make_shared<MessageStatistics>()),
      m_writer(m_bundle, m_statistics.get(), 0), m_actionFactory(handShakeActionFactory()), m_transport(transport),
      m_connectionId(connectionId), m_internal(internal)
{
    // The destructor removes the listener, so the raw pointer never outlives this handler.
    if (transport) {
        m_stateListenerId = transport->eventAddListener("state-changed", nullptr, Ostrel::Node::SYNCHRONOUS,
                                                        [this](const Ferrow::BinaryData&) { transportStateChanged(); });
    }
}

ServerHandShakeHandler::~ServerHandShakeHandler()
{
    HandShakeRefusalLog::instance().prune();
    if (const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock()) {
        if (m_stateListenerId != 0)
            transport->eventRemoveListener(m_stateListenerId);
        if (transport->receiver(0) == this)
            transport->setReceiver(0, nullptr);
    }
}

void ServerHandShakeHandler::receiveData(int dataClass, const QByteArray& bytes)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    if (!server)
        return;
    const std::shared_ptr<ServerHandShakeHandler> self = shared_from_this();
    if (dataClass != 0) {
        m_failureReason = QStringLiteral("ServerHandShakeReceiver::initKeyReceived # Wrong data class: %1").arg(dataClass);
        informServerAboutFailure(true);
        return;
    }
    try {
        const Brisko::BundleCore bundle(bytes);
        MessageReader reader(bundle, m_statistics.get(), m_writer.protocolVersion());
        const ActionFactoryT<ServerHandShakeAction>::ActionList actions = m_actionFactory.readActions(reader, dataClass);
        for (const std::shared_ptr<ServerHandShakeAction>& action : actions) {
            if (!action->perform(*this)) {
                informServerAboutFailure(false);
                return;
            }
        }
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ServerHandShakeHandler::receiveData # Caught exception %s", e.what());
        informServerAboutFailure(false);
        if (m_clientConnection)
            m_clientConnection->stopAfterError(QStringLiteral("Problem in handshake handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ServerHandShakeHandler::initKeyReceived(bool equal)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!equal) {
        m_failureReason = QStringLiteral("Wrong init key received");
        informServerAboutFailure(true);
        return;
    }
    if (m_state != waitInitKey) {
        m_failureReason = QStringLiteral("ServerHandShakeHandler::initKeyReceived # Wrong internal state %1").arg(m_state);
        informServerAboutFailure(true);
        return;
    }
    m_state = waitConnect;
}

void ServerHandShakeHandler::processHandShakeConnect(const MessageHandShakeConnect& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (!transport) {
        m_failureReason = QStringLiteral("No transport");
        informServerAboutFailure(true);
        return;
    }
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    if (!server) {
        Ferrow::Trace::fatal("ServerHandShakeHandler::processHandShakeConnect # Server has been deleted!");
        return;
    }
    if (m_state != waitConnect) {
        m_failureReason =
            QStringLiteral("ServerHandShakeHandler::processHandShakeConnect # Wrong internal state %1").arg(m_state);
        informServerAboutFailure(false);
        return;
    }
    if (message.protocols.isEmpty()) {
        sendConnectionRefusal(*server, *transport, QStringLiteral("Empty protocol list from client"));
        return;
    }
    m_protocolVersion = 0;
    for (const QByteArray& protocol : message.protocols) {
        if (selectProtocol(protocol)) {
            m_state = waitCredentials;
            sendAcceptedResponseToClient(*server, protocol);
            return;
        }
    }
    const QList<QByteArray> ours = supportedProtocols();
    // A server older than every protocol names its own version as the requirement.
    const QString serverNewest = ours.isEmpty() ? server->serverVersion().str() : QString::fromUtf8(ours.first());
    const QString clientNewest = message.newestProtocol();
    Ferrow::Trace::error("ServerHandShakeHandler::processHandShakeConnect # Client connection refused, too old client (%s < %s)",
                         qPrintable(clientNewest), qPrintable(serverNewest));
    sendConnectionRefusal(*server, *transport,
                          QStringLiteral("Your client only supports protocol %1, while this server requires version %2")
                              .arg(clientNewest, serverNewest));
}

bool ServerHandShakeHandler::selectProtocol(const QByteArray& protocol)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!supportedProtocols().contains(protocol))
        return false;
    m_protocolVersion = versionInt(protocol);
    m_writer.setProtocolVersion(static_cast<unsigned int>(m_protocolVersion));
    if (m_clientConnection)
        m_clientConnection->setProtocolVersion(static_cast<ProtocolVersion>(m_protocolVersion));
    return true;
}

QList<QByteArray> ServerHandShakeHandler::supportedProtocols() const
{
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    if (!server)
        return {};
    const Ferrow::VersionString serverVersion = server->serverVersion();
    QList<QByteArray> protocols;
    for (const QByteArray& protocol : Korrin::supportedProtocols()) {
        if (serverVersion >= Ferrow::VersionString(QString::fromLatin1(protocol)))
            protocols.append(protocol);
    }
    return protocols;
}

void ServerHandShakeHandler::sendAcceptedResponseToClient(KorrinServer& server, const QByteArray& protocol)
{
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (!transport) {
        m_failureReason = QStringLiteral("No transport");
        informServerAboutFailure(true);
        return;
    }
    m_reconnectToken = generateUuid();
    m_bundle.clear();
    MessageHandShakeConnectResponse response;
    response.accepted = MessageHandShakeConnectResponse::Accept;
    response.protocol = protocol;
    response.serverVersion = server.serverVersion().str().toUtf8();
    response.serverId = server.serverId().toUtf8();
    response.serverEndonym = server.settings().serverName();
    response.write(m_writer);
    MessageHandShakeConfig config;
    config.config = server.sharedConfig();
    config.write(m_writer);
    MessageHandShakeSetConnectionId connectionId;
    connectionId.connectionId = static_cast<int32_t>(m_connectionId);
    connectionId.write(m_writer);
    send(*transport);
}

void ServerHandShakeHandler::sendConnectionRefusal(KorrinServer&, Tolvik::TransportManager& transport,
                                                   const QString& reason)
{
    Ferrow::Trace::error("ServerHandShakeHandler::sendConnectionRefusal # %s", qPrintable(reason));
    m_failureReason = reason;
    m_bundle.clear();
    MessageHandShakeConnectResponse response;
    response.accepted = MessageHandShakeConnectResponse::Refused;
    response.message = reason;
    response.write(m_writer);
    send(transport);
    informServerAboutFailure(false);
}

void ServerHandShakeHandler::processHandShakeReconnect(const MessageHandShakeReconnect& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (!transport) {
        m_failureReason = QStringLiteral("No transport");
        informServerAboutFailure(true);
        return;
    }
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    if (!server) {
        Ferrow::Trace::fatal("ServerHandShakeHandler::reconnectReceived # Server has been deleted!");
        return;
    }
    const std::shared_ptr<LoggedInConnection> old = server->findConnectionByToken(message.token);
    QString reason;
    if (message.token.size() < 10)
        reason = QStringLiteral("Token is too short");
    else if (!old)
        reason = QStringLiteral("No old connection with matching token");
    else if (!old->canReconnect())
        reason = QStringLiteral("Old connection cannot reconnect");
    if (!reason.isEmpty()) {
        sendConnectionRefusal(*server, *transport, reason);
        return;
    }
    m_bundle.clear();
    MessageHandShakeConnectResponse response;
    response.accepted = MessageHandShakeConnectResponse::Resumed;
    response.protocol = versionString(static_cast<int>(old->protocolVersion())).toUtf8();
    response.serverVersion = server->serverVersion().str().toUtf8();
    response.serverId = server->serverId().toUtf8();
    response.serverEndonym = server->settings().serverName();
    response.write(m_writer);
    if (old->adoptTransport(transport, m_bundle.bytes()))
        server->removeHandShakeHandler(shared_from_this());
}

void ServerHandShakeHandler::processQuillonMigrationsList(const MessageQuillonMigrationsList& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_clientModuleVersions = message.migrations;
}

bool ServerHandShakeHandler::processConnectionCredentialsSend(const MessageHandShakeCredentialsSend& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (!server || !transport)
        return false;
    const std::shared_ptr<ServerHandShakeHandler> self = shared_from_this();
    auto refuse = [self, transport](int32_t code) {
        return [self, transport, code](const std::exception& e) {
            self->sendCredentialsResponseFailed(code, *transport, QString::fromUtf8(e.what()));
        };
    };
    // The answer always comes from the executor's queue, never from inside this call.
    login(message)
        .via(server->mainThreadExecutor().get())
        .thenValue([self, server, transport](LoginResult result) {
            self->loginSucceeded(*server, *transport, std::move(result));
        })
        .thenError(Futures::tag<UserBlockedError>, refuse(MessageHandShakeCredentialsResponse::UserBlocked))
        .thenError(Futures::tag<PermissionDeniedError>, refuse(MessageHandShakeCredentialsResponse::PermissionDenied))
        .thenError(Futures::tag<std::invalid_argument>, refuse(MessageHandShakeCredentialsResponse::InvalidArgument))
        .thenError(Futures::tag<std::logic_error>, refuse(MessageHandShakeCredentialsResponse::LogicError))
        // Any other failure (a database error, a dropped login task) still answers the client.
        .thenError([self, transport](Futures::exception_wrapper&& e) {
            self->sendCredentialsResponseFailed(MessageHandShakeCredentialsResponse::LogicError, *transport,
                                                QString::fromStdString(e.what()));
        });
    transport->setReceiver(0, nullptr);
    // A login that finished at once (internal user, a ready guest answer) is already queued: run the
    // queue on the next turn of the event loop instead of waiting for the executor's 10 ms timer.
    std::weak_ptr<MainThreadExecutor> executor = server->mainThreadExecutor();
    QTimer::singleShot(0, server.get(), [executor] {
        if (const std::shared_ptr<MainThreadExecutor> queue = executor.lock())
            queue->run();
    });
    return true;
}

Futures::Future<LoginResult> ServerHandShakeHandler::login(const MessageHandShakeCredentialsSend& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<KorrinServer> server = m_server.lock();
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (m_state != waitCredentials || !server || !transport)
        return Futures::makeFuture<LoginResult>(std::logic_error("Protocol error. Server is not expecting credentials"));
    const bool inProcess = qobject_cast<Tolvik::TransportManagerThreadToThread*>(transport.get()) != nullptr;
    if (!inProcess && !constantTimeEquals(server->settings().connectionPassword().toUtf8(), message.password.toUtf8()))
        return Futures::makeFuture<LoginResult>(std::invalid_argument("Incorrect connection password"));
    const std::shared_ptr<LoginService> service = server->loginService();
    if (!service)
        return Futures::makeFuture(LoginResult{LoginService::internalServerUser(), QString()});
    try {
        if (!message.token.isEmpty())
            return service->validateToken(message.token);
        return service->connectAsGuest(transport->peerAddress()).thenValue([](LoginResult result) {
            result.tokenHash.clear();
            return result;
        });
    } catch (...) {
        return Futures::makeFuture<LoginResult>(Futures::exception_wrapper(std::current_exception()));
    }
}

void ServerHandShakeHandler::loginSucceeded(KorrinServer& server, Tolvik::TransportManager& transport, LoginResult result)
{
    m_state = loggedIn;
    server.handShakeSucceeded(shared_from_this(), result.user);
    m_bundle.clear();
    MessageHandShakeCredentialsResponse response;
    response.userId = result.user.id;
    response.username = result.user.email;
    response.tokenHash = result.tokenHash;
    response.errorCode = MessageHandShakeCredentialsResponse::Success;
    response.write(m_writer);
    MessageHandShakeSetToken token;
    token.token = m_reconnectToken;
    token.write(m_writer);
    send(transport);
    releaseAfterLogin(transport);
}

void ServerHandShakeHandler::releaseAfterLogin(Tolvik::TransportManager& transport)
{
    // The handler lives on with its client connection, which watches the transport from now on; its own
    // listener and the counts of the handshake's messages serve nobody after the login.
    transport.eventRemoveListener(m_stateListenerId);
    m_stateListenerId = 0;
    *m_statistics = MessageStatistics();
}

void ServerHandShakeHandler::sendCredentialsResponseFailed(int32_t code, Tolvik::TransportManager& transport,
                                                           const QString& reason)
{
    m_bundle.clear();
    MessageHandShakeCredentialsResponse response;
    response.message = reason;
    response.errorCode = code;
    response.write(m_writer);
    HandShakeRefusalLog::instance().refused(m_connectionId, transport.peerAddress(), reason);
    informServerAboutFailure(false);
    send(transport);
}

void ServerHandShakeHandler::informServerAboutFailure(bool immediate)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_state = failed;
    if (const std::shared_ptr<KorrinServer> server = m_server.lock())
        server->handShakeFailed(shared_from_this(), immediate);
}

void ServerHandShakeHandler::send(Tolvik::TransportManager& transport)
{
    transport.send(0, m_bundle.bytes());
    // The transport holds what it sends; the handler lives as long as its connection and keeps no buffer.
    m_bundle = Brisko::BundleCore();
}

void ServerHandShakeHandler::transportStateChanged()
{
    const std::shared_ptr<ServerHandShakeHandler> self = weak_from_this().lock();
    if (!self)
        return;
    const std::shared_ptr<Tolvik::TransportManager> transport = m_transport.lock();
    if (!transport || transport->state() == Tolvik::TransportManager::STATE_LOST
        || transport->state() == Tolvik::TransportManager::STATE_CLOSED)
        informServerAboutFailure(false);
}

} // namespace Korrin

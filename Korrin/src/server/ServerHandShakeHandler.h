#pragma once

#include "core/MemTracker.h"
#include "futures/Future.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"
#include "protocol/ActionFactoryT.h"
#include "accounts/LoginService.h"
#include "server/ServerHandShakeAction.h"
#include "sync/ConnectionHandShake.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class KorrinServer;
class LoggedInConnection;
class MessageHandShakeConnect;
class MessageHandShakeCredentialsSend;
class MessageHandShakeReconnect;
class MessageQuillonMigrationsList;

// The server half of one connection's handshake on stream 0: init key, protocol choice, or the
// resumption of an earlier connection, then the login. Reports its outcome to the server object,
// which owns it while it is pending. Lives on the Qt main thread and is always held by a shared pointer.
class ServerHandShakeHandler : public Tolvik::TransportReceiver,
                               public ConnectionHandShake,
                               public std::enable_shared_from_this<ServerHandShakeHandler>
{
public:
    enum State : int32_t {
        waitInitKey = 0,
        waitConnect = 1,
        failed = 4,
        waitCredentials = 5,
        loggedIn = 6,
    };

    ServerHandShakeHandler(const std::shared_ptr<KorrinServer>& server,
                           const std::shared_ptr<Tolvik::TransportManager>& transport, uint32_t connectionId,
                           bool internal);
    ~ServerHandShakeHandler() override;

    void receiveData(int dataClass, const QByteArray& bytes) override;
    virtual bool selectProtocol(const QByteArray& protocol);
    // The protocols this server offers, newest first.
    virtual QList<QByteArray> supportedProtocols() const;

    void initKeyReceived(bool equal);
    void processHandShakeConnect(const MessageHandShakeConnect& message);
    void processHandShakeReconnect(const MessageHandShakeReconnect& message);
    void processQuillonMigrationsList(const MessageQuillonMigrationsList& message);
    bool processConnectionCredentialsSend(const MessageHandShakeCredentialsSend& message);
    Futures::Future<LoginResult> login(const MessageHandShakeCredentialsSend& message);

    void informServerAboutFailure(bool immediate);

    int32_t state() const { return m_state; }
    uint32_t connectionId() const { return m_connectionId; }
    QByteArray reconnectToken() const override { return m_reconnectToken; }
    bool isInternal() const override { return m_internal; }
    int protocolVersion() const override { return m_protocolVersion; }
    QString failureReason() const { return m_failureReason; }
    const QMap<QByteArray, uint32_t>& quillonMigrations() const override { return m_clientModuleVersions; }
    std::shared_ptr<Tolvik::TransportManager> transport() const { return m_transport.lock(); }
    LoggedInConnection* clientConnection() const { return m_clientConnection; }
    // Set by the client connection made from this handler, for its life.
    void setClientConnection(LoggedInConnection* connection) override { m_clientConnection = connection; }

private:
    void sendAcceptedResponseToClient(KorrinServer& server, const QByteArray& protocol);
    void sendConnectionRefusal(KorrinServer& server, Tolvik::TransportManager& transport, const QString& reason);
    void sendCredentialsResponseFailed(int32_t code, Tolvik::TransportManager& transport, const QString& reason);
    void loginSucceeded(KorrinServer& server, Tolvik::TransportManager& transport, LoginResult result);
    void send(Tolvik::TransportManager& transport);
    void releaseAfterLogin(Tolvik::TransportManager& transport);
    void transportStateChanged();

    QString m_failureReason;
    std::weak_ptr<KorrinServer> m_server;
    std::shared_ptr<MessageStatistics> m_statistics;
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer;
    int32_t m_state = waitInitKey;
    // One table for every handler, filled once.
    const ActionFactoryT<ServerHandShakeAction>& m_actionFactory;
    std::weak_ptr<Tolvik::TransportManager> m_transport;
    uint32_t m_connectionId;
    QByteArray m_reconnectToken;
    bool m_internal;
    LoggedInConnection* m_clientConnection = nullptr;
    int m_protocolVersion = 0;
    QMap<QByteArray, uint32_t> m_clientModuleVersions;
    MemTracker m_memTracker{"ServerHandShakeHandler"};
    int64_t m_stateListenerId = 0;
};

} // namespace Korrin

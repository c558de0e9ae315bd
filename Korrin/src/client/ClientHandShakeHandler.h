#pragma once

#include "client/ClientHandShakeAction.h"
#include "client/ErrorFlag.h"
#include "core/ConnectionState.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "ferrow/VersionString.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace Tolvik {
class TransportManager;
}

namespace Korrin {

class ClientToServerConnectionInternal;
class MessageConnectionShutdown;
class MessageHandShakeConfig;
class MessageHandShakeConnectResponse;
class MessageHandShakeCredentialsResponse;
class MessageHandShakeSetToken;

// The client half of the connection handshake on stream 0: init key with a protocol list or the reconnect
// token, then settings, module versions and credentials. Stays the receiver of stream 0 for the
// connection's life (later settings and the server's shutdown notice arrive here). Main thread only.
class ClientHandShakeHandler : public Tolvik::TransportReceiver,
                               public std::enable_shared_from_this<ClientHandShakeHandler>
{
public:
    static constexpr int kHandshakeTimeoutMs = 20000;

    enum Stage {
        STAGE_PROTOCOL = 1,
        STAGE_TOKEN = 2,
        STAGE_CREDENTIALS_SENT = 4,
        STAGE_LOGGED_IN = 8,
        STAGE_ALL = 15,
    };

    static std::shared_ptr<ClientHandShakeHandler> create(ClientToServerConnectionInternal& connection,
                                                          std::shared_ptr<Tolvik::TransportManager> transport);
    ~ClientHandShakeHandler() override;

    void startHandShake(bool reconnect);
    void resetHandshakeTimeout(std::optional<int> ms = std::nullopt);
    void receiveData(int stream, const QByteArray& bundle) override;

    // Handling of the received messages (called by the actions).
    void processHandshakeResponse(const MessageHandShakeConnectResponse& response);
    void processServerConfig(const MessageHandShakeConfig& config);
    void setConnectionId(int32_t id);
    void processConnectionCredentialsResponse(const MessageHandShakeCredentialsResponse& response);
    void tokenReceived(const MessageHandShakeSetToken& message);
    void processShutdown(const MessageConnectionShutdown& message);

    // The owner lets go of the handler; later events and messages find no connection.
    void resetConnection() { m_connection = nullptr; }
    void setProtocolVersion(unsigned int version) { m_writer.setProtocolVersion(version); }

    ConnectionState state() const { return m_state; }
    bool isReconnect() const { return m_reconnect; }
    const QByteArray& reconnectToken() const { return m_reconnectToken; }
    const Ferrow::VersionString& serverVersion() const { return m_serverVersion; }
    const QString& serverId() const { return m_serverId; }
    int32_t userId() const { return m_userId; }
    const QString& username() const { return m_username; }
    const QString& tokenHash() const { return m_tokenHash; }
    int stageBits() const { return m_stageBits; }
    const std::shared_ptr<Tolvik::TransportManager>& transport() const { return m_transport; }
    bool succeeded() const { return m_succeeded; }
    void markSucceeded() { m_succeeded = true; }
    bool hasTimer() const { return m_timer != nullptr; }

private:
    ClientHandShakeHandler(ClientToServerConnectionInternal& connection, std::shared_ptr<Tolvik::TransportManager> transport);

    void sendOpeningBundle();
    void transportStateChanged();
    void timedOut();
    void finishHandShake(ConnectionState state, ErrorFlags flag, const QString& text);
    QMap<QByteArray, uint32_t> createMigrationsList() const;
    // Whether the info lines of this attempt are logged: not while the peer keeps failing.
    bool quiet() const;

    int m_handshakeTimeoutMs = kHandshakeTimeoutMs;
    std::unique_ptr<QTimer> m_timer;
    ClientToServerConnectionInternal* m_connection;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer;
    ConnectionState m_state = Uninitialized;
    Ferrow::VersionString m_serverVersion;
    QString m_serverId;
    ActionFactoryT<ClientHandShakeAction> m_factory;
    int m_stageBits = 0;
    QByteArray m_reconnectToken;
    int32_t m_connectionId = 0;
    bool m_reconnect = false;
    bool m_succeeded = false;
    int64_t m_stateListener = -1;
    int32_t m_userId = 0;
    QString m_username;
    QString m_tokenHash;
};

} // namespace Korrin

#pragma once

#include "sync/LoggedInConnection.h"
#include "accounts/LoginService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Korrin {
class KorrinServer;
class ServerHandShakeHandler;
}

namespace TestSupport {

// A stand-in for the logged-in client connection that a finished handshake creates: it keeps what it
// was given, records every call the server makes, and holds its handshake handler as the real one does.
// It may be resumed while its transport was lost less than 30 s ago by its clock.
class RecordingClientConnection : public Korrin::LoggedInConnection {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    RecordingClientConnection(const std::shared_ptr<Korrin::KorrinServer>& server,
                              const std::shared_ptr<Tolvik::TransportManager>& transport,
                              const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler, uint32_t connectionId,
                              const Korrin::LoginUser& user);
    ~RecordingClientConnection() override;

    // The factory for ServerComponents::makeConnection; each new connection is also kept in *made.
    static auto factory(std::vector<std::shared_ptr<RecordingClientConnection>>* made = nullptr)
    {
        return [made](const std::shared_ptr<Korrin::KorrinServer>& server,
                      const std::shared_ptr<Tolvik::TransportManager>& transport,
                      const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler, uint32_t connectionId,
                      const Korrin::LoginUser& user) -> std::shared_ptr<Korrin::LoggedInConnection> {
            auto connection = std::make_shared<RecordingClientConnection>(server, transport, handler, connectionId, user);
            if (made)
                made->push_back(connection);
            return connection;
        };
    }

    QByteArray reconnectToken() const override { return m_reconnectToken; }
    QByteArray peerText() const override;
    uint32_t connectionId() const override { return m_connectionId; }
    bool isFinished() const override { return m_finishCount > 0; }
    std::shared_ptr<Tolvik::TransportManager> transport() const override { return m_transport; }
    void finish() override { ++m_finishCount; }
    bool canReconnect() const override;
    // Takes the new transport and delivers the first bundle on it, as the adopted link would.
    bool adoptTransport(const std::shared_ptr<Tolvik::TransportManager>& transport, const QByteArray& firstBundle) override;
    void resendServerConfig() override { ++m_configResends; }
    void stopAfterError(const QString& reason) override { m_stopReasons.append(reason); }
    void setProtocolVersion(Korrin::ProtocolVersion version) override { m_protocolVersion = version; }
    Korrin::ProtocolVersion protocolVersion() const override { return m_protocolVersion; }

    // The transport broke at the clock's current time.
    void markTransportLost() { m_lostAt = now(); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    const Korrin::LoginUser& user() const { return m_user; }
    const std::shared_ptr<Korrin::ServerHandShakeHandler>& handler() const { return m_handler; }
    int finishCount() const { return m_finishCount; }
    int configResends() const { return m_configResends; }
    int adoptions() const { return m_adoptions; }
    const QStringList& stopReasons() const { return m_stopReasons; }

private:
    std::chrono::steady_clock::time_point now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }

    std::weak_ptr<Korrin::KorrinServer> m_server;
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::shared_ptr<Korrin::ServerHandShakeHandler> m_handler;
    uint32_t m_connectionId;
    Korrin::LoginUser m_user;
    QByteArray m_reconnectToken;
    Korrin::ProtocolVersion m_protocolVersion = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lostAt;
    Clock m_clock;
    int m_finishCount = 0;
    int m_configResends = 0;
    int m_adoptions = 0;
    QStringList m_stopReasons;
};

} // namespace TestSupport

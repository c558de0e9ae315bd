#pragma once

#include "core/ConnectionState.h"

#include "varnet/MainThreadDriver.h"

#include <QString>

#include <functional>
#include <memory>

namespace Korrin {
class AssetStorage;
class ClientToServerConnection;
class ConnectionManager;
class KorrinServer;
}

namespace Tolvik {
class TransportManagerThreadToThread;
}

namespace TestSupport {

// The real client of this library (connection manager and client connection) logging in to a
// running server with a token, over an in-process transport pair or TCP loopback. Main thread.
class ServerClient {
public:
    enum class Transport { InProcess, Tcp };

    // assets: the client side's own store (none by default).
    ServerClient(Korrin::KorrinServer& server, Transport transport, const QString& token,
                 std::shared_ptr<Korrin::AssetStorage> assets = nullptr);
    ~ServerClient();
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    // Waits, bounded, until the handshake has ended; the connection's state then.
    Korrin::ConnectionState waitForOutcome();
    const std::shared_ptr<Korrin::ClientToServerConnection>& connection() const { return m_connection; }
    // Waits, bounded, until the condition holds, performing the messages the client received on the way
    // as an application's frame loop does (ConnectionManager::update).
    bool pumpUntil(const std::function<bool()>& condition);
    const std::shared_ptr<Korrin::ConnectionManager>& manager() const { return m_manager; }

    static const char* transportName(Transport transport);

private:
    // First, so that it ends last: it drives the SDK's main-thread executor.
    Varnet::MainThreadDriver m_driver;
    std::shared_ptr<Korrin::ConnectionManager> m_manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_serverEnd;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
};

} // namespace TestSupport

/*
 * Opens a client connection to a server in the same process, over a joined pair of transports or
 * TCP, and lets a test wait for its progress. The constructor only starts the login;
 * waitForOutcome then tells how it ended. Destruction closes the connection before the manager
 * goes.
 */
#include "support/server/ServerClient.h"

#include "support/MainThreadDrain.h"
#include "support/PumpUntil.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "server/KorrinServer.h"
#include "support/WaitFor.h"

#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <utility>

namespace TestSupport {

ServerClient::ServerClient(Korrin::KorrinServer& server, Transport transport, const QString& token,
                           std::shared_ptr<Korrin::AssetStorage> assets)
    : m_manager(std::make_shared<Korrin::ConnectionManager>(std::move(assets), QMap<QByteArray, unsigned int>{}))
{
    if (transport == Transport::InProcess) {
        m_clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("client-end"));
        m_serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("server-end"));
        m_clientEnd->setPeer(m_serverEnd);
        // The server takes its end before the client opens the other, so it is already attached
        // when the handshake begins.
        server.connectTransport(m_serverEnd);
        m_connection = m_manager->openConnection(m_clientEnd, false, false, token);
    } else {
        QUrl url;
        url.setScheme(QStringLiteral("tcp"));
        url.setHost(QStringLiteral("127.0.0.1"));
        // The port is read from the listener, so the server must be listening before this client
        // is made.
        url.setPort(server.tcpServer().serverPort());
        m_connection = m_manager->openConnection(url, false, token, nullptr);
    }
}

ServerClient::~ServerClient()
{
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_manager.reset();
    // This runs while m_driver still exists, since members are destroyed only after the destructor
    // body.
    TestSupport::drainMainThread();
}

Korrin::ConnectionState ServerClient::waitForOutcome()
{
    // The wait's result is dropped: after a timeout the state returned is whatever the connection
    // has then, so compare it with the expected one.
    waitFor([this] {
        const Korrin::ConnectionState state = m_connection->state();
        return state == Korrin::Connected || state == Korrin::ConnectionFailedTemporary
            || state == Korrin::ConnectionFailedPermanent;
    });
    return m_connection->state();
}

bool ServerClient::pumpUntil(const std::function<bool()>& condition)
{
    // The qualified name is needed because this method hides the free function of the same name.
    return TestSupport::pumpUntil(*m_manager, condition);
}

const char* ServerClient::transportName(Transport transport)
{
    return transport == Transport::InProcess ? "InProcess" : "Tcp";
}

} // namespace TestSupport

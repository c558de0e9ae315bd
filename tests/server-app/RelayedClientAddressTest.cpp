// The application hands the sync server its reverse proxy's look-up at start-up: a loopback peer that
// the proxy recorded as relaying a client is taken under that client's address, others keep their own.
#include "ServerAppFixture.h"

#include "support/WaitFor.h"

#include "server-app/BreviaServer.h"

#include "server/KorrinServer.h"
#include "tolvik/TransportManager.h"

#include "reverse_proxy/ConnectionRegistry.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(RelayedClientAddressTest, ALoopbackPeerTheProxyRecordedTakesItsClientsAddress)
{
    QTemporaryDir root;
    const QString config = root.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::serverSettings(ServerAppTest::Store::Json, root.path(), nullptr).save(config));
    BreviaServer::BreviaServer server{QFileInfo(config)};
    server.setComponents(ServerAppTest::testComponents());
    ASSERT_TRUE(server.init());
    ASSERT_TRUE(server.start());
    Korrin::KorrinServer& sync = *server.server();
    struct Case {
        const char* recorded;
        QByteArray expected;
    };
    // Every socket stays open to the end, so that no handshake leaves the pending list meanwhile.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const Case& c : {Case{"198.51.100.4", "198.51.100.4"}, Case{nullptr, "127.0.0.1"}}) {
        QTcpSocket& socket = *sockets.emplace_back(std::make_unique<QTcpSocket>());
        socket.connectToHost(QHostAddress::LocalHost, sync.tcpServer().serverPort());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // The proxy records its outgoing socket's local port, the peer port the sync server sees.
        if (c.recorded)
            Gantry::ConnectionRegistry::instance().addConnection(socket.localPort(), c.recorded);
        const size_t before = sync.pendingHandShakes().size();
        ASSERT_TRUE(TestSupport::waitFor([&] { return sync.pendingHandShakes().size() > before; }));
        EXPECT_EQ(sync.pendingHandShakes().back().transport->peerAddress(), c.expected);
        Gantry::ConnectionRegistry::instance().removeConnection(socket.localPort());
    }
    server.stop();
}

} // namespace

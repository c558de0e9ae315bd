// What a link may hold before it logs in, on a real server on the JSON store over TCP: the handshake has a
// deadline of its own, and a bundle larger than a handshake needs ends the link; after the login neither
// applies.
#include "support/LoopbackSocket.h"
#include "support/WaitFor.h"
#include "support/server/HandShakePeer.h"
#include "support/server/JsonStoreServer.h"
#include "support/sync/SyncTestClient.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "tolvik/TransportManager.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

namespace {

using TestSupport::HandShakePeer;
using TestSupport::SyncTestClient;

template <typename... Messages>
QByteArray bundleOf(const Messages&... messages)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, Korrin::kProtocol_3_2_0);
    (messages.write(writer), ...);
    return bundle.bytes();
}

class HandShakeLimits : public ::testing::Test {
protected:
    // A server whose handshakes have the deadline; the default one when 0.
    void startServer(double deadline = 0)
    {
        Korrin::Settings settings = TestSupport::JsonStoreServer::settings(root.path());
        if (deadline > 0)
            settings.setHandShakeTimeout(deadline);
        server = TestSupport::JsonStoreServer::create(settings);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
    }

    std::unique_ptr<SyncTestClient> loggedIn()
    {
        auto client = SyncTestClient::tcp(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort())));
        EXPECT_TRUE(client->logIn());
        return client;
    }

    QTemporaryDir root;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

// A link that has sent the first handshake step and then only keeps its link alive is closed once the
// deadline passes; a client that logged in at the same time stays.
TEST_F(HandShakeLimits, ALinkThatDoesNotLogInIsClosedAtTheDeadline)
{
    // Long enough for the other client's login on a loaded machine, sanitizers included.
    startServer(5.0);
    const auto stalling = HandShakePeer::tcp(server->tcpServer().serverPort());
    stalling->send(HandShakePeer::Script().initKey());
    clients.push_back(loggedIn());
    ASSERT_TRUE(stalling->waitForEnd());
    EXPECT_TRUE(TestSupport::waitFor([&] { return server->pendingHandShakes().empty(); }));
    ASSERT_EQ(server->connections().size(), 1u);
    EXPECT_EQ(clients.back()->transport()->state(), Tolvik::TransportManager::STATE_CONNECTED);
}

// 2,000 links that connected and never logged in, all closed together by the deadline and then by their
// clients, are all closed and released, and a logged-in client meanwhile is answered.
TEST_F(HandShakeLimits, ThousandsOfLinksClosedTogetherAreAllClosedAndTheServerKeepsAnswering)
{
    constexpr size_t kLinks = 2000;
    // Long enough for the logging-in client on a loaded machine, sanitizers included.
    startServer(5.0);
    const uint16_t port = server->tcpServer().serverPort();
    clients.push_back(loggedIn());
    const auto openLinks = [&] {
        std::vector<int> links;
        for (size_t i = 0; i < kLinks; ++i) {
            const int fd = TestSupport::connectWithin(port, {10, 0}, {10, 0});
            EXPECT_GE(fd, 0) << i;
            if (fd >= 0)
                links.push_back(fd);
        }
        EXPECT_TRUE(TestSupport::waitFor([&] { return server->pendingHandShakes().size() == links.size(); },
                                         std::chrono::seconds(60)));
        return links;
    };
    const auto allReleased = [&] {
        return TestSupport::waitFor(
            [&] { return server->pendingHandShakes().empty() && server->finishedHandShakes().empty(); },
            std::chrono::seconds(60));
    };

    std::vector<int> links = openLinks();
    ASSERT_TRUE(allReleased()) << server->pendingHandShakes().size() << " pending, " << server->finishedHandShakes().size()
                               << " finished";
    // Each link reads what the server still sent, then its end.
    const auto endedNow = [](int fd) {
        char bytes[256];
        for (;;) {
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0)
                return n == 0 || errno == ECONNRESET;
        }
    };
    std::vector<bool> ended(links.size(), false);
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            for (size_t i = 0; i < links.size(); ++i)
                ended[i] = ended[i] || endedNow(links[i]);
            return std::count(ended.begin(), ended.end(), true) == std::ptrdiff_t(kLinks);
        },
        std::chrono::seconds(60)));
    for (const int fd : links)
        ::close(fd);

    links = openLinks();
    for (const int fd : links)
        ::close(fd);
    ASSERT_TRUE(allReleased());

    ASSERT_EQ(server->connections().size(), 1u);
    EXPECT_EQ(clients.back()->transport()->state(), Tolvik::TransportManager::STATE_CONNECTED);
    clients.push_back(loggedIn());
    EXPECT_EQ(server->connections().size(), 2u);
}

// Before the login a bundle above 1 MiB ends the link with the transport's own close text; after it, the
// same size is taken and answered.
TEST_F(HandShakeLimits, ABundleLargerThanAHandshakeNeedsEndsTheLinkOnlyBeforeTheLogin)
{
    startServer();
    const QByteArray large((1 << 20) + 1, 'x');
    const auto peer = HandShakePeer::tcp(server->tcpServer().serverPort());
    peer->send(HandShakePeer::Script().initKey());
    peer->send(HandShakePeer::Script().raw(large));
    ASSERT_TRUE(peer->waitForEnd());
    EXPECT_TRUE(peer->transport()->protocolError());
    EXPECT_EQ(peer->transport()->errorString(), QStringLiteral("bundle on stream 0 exceeds 1048576 bytes"));

    // After the login: a change of 2 MiB to a subscribed document is committed.
    const auto document = TestSupport::JsonStoreServer::storeDocument(
        *server, "001_node_test_tables", QStringLiteral("large"),
        [](Korrin::ServerDocument&, Korrin::ServerNode& r) { r.setAttributeValue<QString>("label", QString()); });
    clients.push_back(loggedIn());
    SyncTestClient& client = *clients.back();
    Korrin::MessageDocumentSubscribe subscribe;
    subscribe.documentId = document->id();
    subscribe.documentWireId = 1;
    client.send(8, bundleOf(subscribe));
    ASSERT_TRUE(client.waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
    const auto connection = std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(server->connections().back());
    ASSERT_TRUE(connection);
    const auto label = document->rootNode()->childAttribute("label");
    connection->nodeSyncHandler()->findDocumentSyncHandler(1)->attributeIds().addItemByReadId(1000, label->id(), label);
    Korrin::MessageDocumentConnectionActive active;
    active.documentWireId = 1;
    Korrin::MessageAttributeSimpleChange change;
    change.wireId = 1000;
    Brisko::BundleCore value;
    Brisko::BundleWriterCore valueWriter(value);
    valueWriter.write(QString(2 << 20, QLatin1Char('y')));
    change.value = value.bytes();
    const QByteArray bytes =
        bundleOf(active, Korrin::MessageTransactionBegin(3), change, Korrin::MessageTransactionEnd(3, 1));
    ASSERT_GT(bytes.size(), 1 << 21);
    client.send(2, bytes);
    ASSERT_TRUE(client.waitForMessage(2, Korrin::MESSAGE_TRANSACTION_RESPONSE));
    EXPECT_EQ(client.messages(2).back().value, 0u) << client.messages(2).back().text.toStdString();
    EXPECT_EQ(client.transport()->state(), Tolvik::TransportManager::STATE_CONNECTED);
}

} // namespace

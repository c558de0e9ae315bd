/*
 * Follows a server's connection to a client through its whole life: login, forced stop, lost link,
 * resumption by token, expiry of the grace period and finish. Most tests log a client in over an
 * in-process or TCP link, act on one end and watch the other. The server drops connections in its
 * own time, so tests wait for its list to empty. They keep a shared pointer when they inspect a
 * connection after its removal, and a weak one when they check that it is destroyed.
 */
#include "SyncServerFixture.h"
#include "core/DocumentState.h"

#include "support/TcpRelay.h"

#include "protocol/MessageType.h"
#include "server/ServerHandShakeHandler.h"

#include "tolvik/TransportManagerThreadToThread.h"

using Korrin::ServerToClientConnection;
using TestSupport::waitFor;

namespace {

class ClientConnectionTest : public SyncServerFixture
{
};

TEST_F(ClientConnectionTest, StopAfterErrorTellsTheReasonDetachesEveryStreamAndRemovesTheConnection)
{
    // Four reasons over two transports make eight rounds, each with a fresh client.
    for (const char* reason : {"User was deleted", "User was blocked", "Password was reset forcefully",
                               "Error in server node sync handler: x"}) {
        for (Transport transport : {Transport::InProcess, Transport::Tcp}) {
            SCOPED_TRACE(reason);
            std::unique_ptr<Client> client = logIn(transport);
            const std::shared_ptr<ServerToClientConnection> connection = this->connection();
            ASSERT_TRUE(connection);
            // Taken before the stop, to show afterwards that the token no longer leads to the
            // connection even while the server still lists it.
            const QByteArray token = connection->reconnectToken();
            ASSERT_FALSE(token.isEmpty());

            connection->stopAfterError(QString::fromUtf8(reason));
            ASSERT_TRUE(client->waitForMessage(0, Korrin::MESSAGE_CONNECTION_SHUTDOWN));
            EXPECT_EQ(client->messages(0).back().text, reason);
            EXPECT_TRUE(connection->isFinished());
            EXPECT_FALSE(server->findConnectionByToken(token));
            // With no receiver on any stream, data that still arrives from the client reaches no
            // handler.
            for (int stream = 0; stream < Tolvik::TransportManager::kStreamCount; ++stream)
                EXPECT_EQ(connection->transport()->receiver(stream), nullptr) << stream;
            // Removed a second later, not at once.
            EXPECT_EQ(server->connections().size(), 1u);
            // Also readies the next round, which expects its own connection to be the only one.
            EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
        }
    }
}

TEST_F(ClientConnectionTest, ClosedTransportRemovesTheConnectionAtOnce)
{
    std::unique_ptr<Client> client = logIn(Transport::Tcp);
    // Held weakly, since a shared pointer here would keep the connection alive and the wait for
    // its destruction could not succeed.
    std::weak_ptr<ServerToClientConnection> weak = connection();
    // The count is static and may include connections other than this server's, so the test
    // compares it with its earlier value and not with zero.
    const int live = ServerToClientConnection::totalConnectionCount();
    client->close();
    EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(ServerToClientConnection::totalConnectionCount(), live - 1);
}

// Once the login is done the connection alone answers the end of its link: the handshake's handler stays
// logged in, and the next client of the same server logs in and ends the same way.
TEST_F(ClientConnectionTest, AfterTheLoginTheConnectionAloneAnswersTheEndOfItsLink)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<Client> client = logIn(Transport::Tcp);
        // Held strongly, because the transport is read after the server has dropped the
        // connection.
        std::shared_ptr<ServerToClientConnection> connection = this->connection();
        ASSERT_TRUE(connection);
        const auto handler = std::dynamic_pointer_cast<Korrin::ServerHandShakeHandler>(connection->handShakeHandler());
        ASSERT_TRUE(handler);
        EXPECT_EQ(handler->state(), Korrin::ServerHandShakeHandler::loggedIn);
        client->close();
        EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
        // The removal has finished the connection and released its transport, while the handler's
        // state below is untouched.
        EXPECT_EQ(connection->transport(), nullptr);
        EXPECT_EQ(handler->state(), Korrin::ServerHandShakeHandler::loggedIn);
    }
}

// A client whose link breaks resumes the same connection with its token within the grace period.
TEST_F(ClientConnectionTest, LostLinkResumesTheSameConnectionWithinTheGrace)
{
    // The relay stands between client and server, so the link can be cut without the client
    // closing it. A close would remove the connection at once and leave nothing to resume.
    TestSupport::TcpRelay relay(port());
    std::unique_ptr<Client> client = Client::tcp(relay.url());
    ASSERT_TRUE(client->logIn());
    ASSERT_TRUE(waitFor([&] { return server->connections().size() == 1; }));
    const std::shared_ptr<ServerToClientConnection> connection = this->connection();
    const uint32_t id = connection->connectionId();
    const QByteArray token = client->token();

    relay.cut();
    // A raw value of 0 means the link is not lost; the cut is noticed a little later, hence the
    // wait.
    ASSERT_TRUE(waitFor([&] { return connection->lostAt().raw() != 0; }));
    EXPECT_TRUE(connection->canReconnect());

    // The second client goes straight to the server, past the cut relay, and brings nothing of the
    // first but its token.
    std::unique_ptr<Client> again = Client::tcp(url());
    ASSERT_TRUE(again->reconnect(token));
    ASSERT_EQ(server->connections().size(), 1u);
    // The very same object with the same id, not a new connection that took over its state.
    EXPECT_EQ(this->connection(), connection);
    EXPECT_EQ(connection->connectionId(), id);
    EXPECT_EQ(connection->lostAt().raw(), 0);
    EXPECT_EQ(connection->transport()->state(), Tolvik::TransportManager::STATE_CONNECTED);

    // The channels stay: a node-sync message reaches the resumed client.
    connection->nodeSyncHandler()->activateSendDocument(7);
    ASSERT_TRUE(again->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_CONNECTION_ACTIVE));
    EXPECT_EQ(again->messages(2).back().wireId, 7u);
}

TEST_F(ClientConnectionTest, LinkLostLongerThanTheGraceRemovesTheConnection)
{
    TestSupport::TcpRelay relay(port());
    std::unique_ptr<Client> client = Client::tcp(relay.url());
    ASSERT_TRUE(client->logIn());
    ASSERT_TRUE(waitFor([&] { return server->connections().size() == 1; }));
    std::shared_ptr<ServerToClientConnection> connection = this->connection();
    // Shortened before the cut so that the test need not sit out the usual grace period.
    connection->setReconnectGrace(0.2);
    const QByteArray token = client->token();

    relay.cut();
    ASSERT_TRUE(waitFor([&] { return connection->lostAt().raw() != 0; }));
    EXPECT_TRUE(waitFor([&] { return server->connections().empty(); }));
    // The object outlives its removal only through the pointer held here, and it too refuses to be
    // resumed.
    EXPECT_FALSE(connection->canReconnect());
    EXPECT_FALSE(server->findConnectionByToken(token));
}

TEST_F(ClientConnectionTest, ResendServerConfigReachesOnlyAConnectedClient)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    const std::shared_ptr<ServerToClientConnection> connection = this->connection();
    // Drops the messages of the login, so that the config awaited below can only come from the
    // resend.
    client->clear();
    connection->resendServerConfig();
    ASSERT_TRUE(client->waitForMessage(0, Korrin::MESSAGE_HAND_SHAKE_CONFIG));

    // Emptied again so that the list compared at the end holds only what follows the stop: the
    // shutdown message, and no config from the second resend.
    client->clear();
    connection->stopAfterError(QStringLiteral("stop"));
    connection->resendServerConfig();
    ASSERT_TRUE(client->waitForMessage(0, Korrin::MESSAGE_CONNECTION_SHUTDOWN));
    EXPECT_EQ(client->types(0), std::vector<uint32_t>{Korrin::MESSAGE_CONNECTION_SHUTDOWN});
}

} // namespace

namespace {

class ClientConnectionStateTest : public SyncServerFixture
{
};

// Before a protocol is chosen nothing can be written to the client; the streams are detached all the same.
TEST_F(ClientConnectionStateTest, StopBeforeAProtocolSendsNothingButDetachesTheStreams)
{
    // Two bare transport ends are joined without a login, which leaves the connection at protocol
    // version 0.
    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("raw-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("raw-server"));
    clientEnd->setPeer(serverEnd);
    int received = 0;
    // Counts whatever arrives on any stream of the client's end, so a single message of any kind
    // would show.
    struct Counter : Tolvik::TransportReceiver {
        int* count;
        void receiveData(int, const QByteArray&) override { ++*count; }
    } counter;
    // Set before the counter is installed, as receiveData writes through this pointer without a
    // check.
    counter.count = &received;
    clientEnd->setAllReceivers(&counter);
    auto connection = ServerToClientConnection::create(server->syncHost(), serverEnd, nullptr, 77, Korrin::User());
    EXPECT_EQ(connection->protocolVersion(), 0u);
    // Shows that the streams had a receiver to begin with, which gives the check for null after
    // the stop its meaning.
    EXPECT_EQ(serverEnd->receiver(2), connection->nodeSyncHandler().get());
    connection->stopAfterError(QStringLiteral("early"));
    for (int stream = 0; stream < Tolvik::TransportManager::kStreamCount; ++stream)
        EXPECT_EQ(serverEnd->receiver(stream), nullptr);
    // The removal a second later finishes the connection, which closes its transport.
    EXPECT_TRUE(waitFor([&] { return !connection->transport(); }));
    // Read only after the transport is gone, so it covers the closing as well as the stop.
    EXPECT_EQ(received, 0);
    // The counter lives on this function's stack and is installed by plain pointer, so it is taken
    // off before it goes out of scope.
    clientEnd->setAllReceivers(nullptr);
}

TEST_F(ClientConnectionStateTest, KnownCanvasIsRecordedOnceAndAnnounced)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    const auto connection = this->connection();
    int announced = 0;
    auto token = std::make_shared<int>(0);
    connection->nodeAccessChanged.addListener(token, [&](std::shared_ptr<Korrin::ServerNode>) { ++announced; });

    auto index = makeDocument("index", "server-index");
    auto entry = node(*index, "entry", "canvas_document");
    auto bare = node(*index, "bare", "canvas_document");
    // Only entry gets a canvas-id. Of the three calls below, the first records "c-1" and announces
    // it, the second repeats a known id, and the third has no id to record, which leaves one
    // announcement.
    entry->addChildAttribute(text(*index, "canvas-id", QStringLiteral("c-1")), false);
    connection->addKnownCanvasDocument(entry);
    connection->addKnownCanvasDocument(entry);
    connection->addKnownCanvasDocument(bare);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(connection->actingUser().linkCanvasIds, QSet<QByteArray>{"c-1"});
}

// Canvases reached in any order are each held once and announced once, whichever place each takes among
// those already held.
TEST_F(ClientConnectionStateTest, KnownCanvasesReachedInAnyOrderAreAllHeld)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    const auto connection = this->connection();
    int announced = 0;
    auto token = std::make_shared<int>(0);
    connection->nodeAccessChanged.addListener(token, [&](std::shared_ptr<Korrin::ServerNode>) { ++announced; });

    auto index = makeDocument("index", "server-index");
    // Seven nodes lead to five different canvases, as c-2 and c-9 come twice. The order makes new
    // ids land before, after and between those already held.
    const std::vector<QByteArray> reached{"c-5", "c-2", "c-9", "c-2", "c-7", "c-1", "c-9"};
    for (size_t n = 0; n < reached.size(); ++n) {
        // Each entry is a node of its own, even for a repeated canvas, so a repeat is recognised
        // by the canvas id and not by the node.
        auto entry = node(*index, "entry-" + QByteArray::number(qulonglong(n)), "canvas_document");
        entry->addChildAttribute(text(*index, "canvas-id", QString::fromUtf8(reached[n])), false);
        connection->addKnownCanvasDocument(entry);
    }
    EXPECT_EQ(announced, 5);
    // Taken before "c-0" is added, so the two sets can be compared afterwards.
    const Korrin::ActingUser copy = connection->actingUser();
    connection->addKnownCanvasId("c-0");
    EXPECT_EQ(connection->actingUser().linkCanvasIds, (QSet<QByteArray>{"c-0", "c-1", "c-2", "c-5", "c-7", "c-9"}));
    // A copy taken before keeps what it held.
    EXPECT_EQ(copy.linkCanvasIds, (QSet<QByteArray>{"c-1", "c-2", "c-5", "c-7", "c-9"}));
    EXPECT_FALSE(copy.linkCanvasIds.contains("c-0"));
    // An id that would sort between held ones is still reported as absent.
    EXPECT_FALSE(connection->actingUser().linkCanvasIds.contains("c-3"));
}

TEST_F(ClientConnectionStateTest, FinishArchivesTheClientStateDocumentAndClosesTheTransport)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    const auto connection = this->connection();
    auto state = makeDocument("state", "client-state");
    connection->setClientStateDocument(state);
    // Called directly, without a stop before it: the state document, transport and flush handler
    // are checked right after the call, and only the client's view of the close needs a wait.
    connection->finish();
    EXPECT_EQ(state->documentState(), Korrin::Archived);
    EXPECT_TRUE(connection->isFinished());
    EXPECT_FALSE(connection->transport());
    EXPECT_FALSE(connection->flushHandler());
    EXPECT_TRUE(client->waitForClosed());
}

} // namespace

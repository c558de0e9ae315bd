/*
 * Connects scripted peers to a running server and follows a connection from its arrival, through
 * the handshake, to reconnect, refusal, time-out or removal. ServerFixture records the handlers
 * and connections the server makes, so a test can compare the peer's view (answers, end of the
 * transport) with the server's lists of pending, finished and departing handshakes. logIn() is the
 * shared way to a completed login and supplies the token that the reconnect and look-up tests use.
 * Much of the work finishes in the event loop, hence the waits between an action and its check.
 * The reconnect tests move a clock by hand instead of sleeping.
 */
#include "ServerFixture.h"

#include "sync/LoggedInConnection.h"
#include "server/ServerHandShakeHandler.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "tolvik/TransportManager.h"

#include "reverse_proxy/ConnectionRegistry.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <chrono>
#include <vector>

namespace {

using Korrin::KorrinServer;
using Korrin::ServerHandShakeHandler;
using Peer = TestSupport::HandShakePeer;
using Script = TestSupport::HandShakePeer::Script;
using Transport = ServerFixture::Transport;

// The default offer of logIn(). A test that must know which version was agreed on passes a list of
// one instead.
const QList<QByteArray> kAllProtocols{"3.2.0", "3.1.1", "3.1.0", "3.0.0"};

// Logs a client in and returns it with its connection, whose clock the test moves.
struct LoggedInClient {
    // The peer is the client's end and the connection is the server's object for it. Holding the
    // connection here keeps it readable after the server has dropped it.
    std::unique_ptr<Peer> peer;
    std::shared_ptr<TestSupport::RecordingClientConnection> connection;
    // Stays empty when the login answer lacks its second message, so a failed login shows up here
    // as well.
    QByteArray token;
};

// Sends the key, the protocol offer and the credentials in one go, then reads the token from the
// second message of the second bundle. The checks are EXPECTs because gtest's ASSERT macros need a
// function that returns void. A failed login therefore still returns, with a null connection, and
// callers that use the connection must assert it first.
LoggedInClient logIn(ServerFixture& fixture, Transport transport, const QList<QByteArray>& protocols = kAllProtocols)
{
    LoggedInClient client;
    client.peer = fixture.connect(transport);
    client.peer->send(Script().initKey().connect(protocols).credentials({}));
    EXPECT_TRUE(client.peer->waitForBundles(2));
    // Counts the connections of the whole fixture, so this helper suits the first login of a
    // fixture and reports a failure when another connection was recorded before it.
    EXPECT_EQ(fixture.connections.size(), 1u);
    if (!fixture.connections.empty())
        client.connection = fixture.connections.back();
    // The sizes are tested before indexing, since a failed wait above does not end the function.
    if (client.peer->bundles().size() >= 2 && client.peer->bundles()[1].size() == 2)
        client.token = client.peer->bundles()[1][1].token;
    return client;
}

class ReconnectTest : public ::testing::TestWithParam<Transport>
{
protected:
    // Read through the clock lambdas the tests install, which capture the test object. Adding to
    // it makes the connection see time pass without any real waiting.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Loses the transport, lets ten seconds pass on the test's clock and reconnects with the token.
// The existing connection must take over the new transport, which is why the result is read from
// client.connection and not from a newly made one.
TEST_P(ReconnectTest, WithinTheGraceTheOldConnectionAdoptsTheNewTransport)
{
    ServerFixture fixture;
    // With a single version on offer, the protocol in the reconnect answer can be traced to the
    // first login: the reconnect script itself names none.
    LoggedInClient client = logIn(fixture, GetParam(), {"3.1.1"});
    ASSERT_TRUE(client.connection);
    // The clock is replaced before the loss is marked, so that the loss and the later reconnect
    // are judged on the same time scale.
    client.connection->setClock([this] { return now; });
    client.connection->markTransportLost();
    now += std::chrono::seconds(10);

    // No init key: a reconnect is handled in every state.
    std::unique_ptr<Peer> again = fixture.connect(GetParam());
    // Keeps the new handler alive after the server lets go of it, so that its address and
    // transport can still be compared below.
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    again->send(Script().reconnect(client.token));
    ASSERT_TRUE(again->waitForBundles(1));
    const Peer::Message& response = again->bundles()[0].at(0);
    EXPECT_EQ(response.accepted, 2);
    EXPECT_EQ(response.protocol, "3.1.1");
    EXPECT_EQ(response.serverVersion, "26.4.0");
    EXPECT_EQ(client.connection->adoptions(), 1);
    // The same transport object on both sides shows that the transport was handed over, not copied
    // or opened anew.
    EXPECT_EQ(client.connection->transport(), handler->transport());
    // The handler leaves the server's lists and is released 10 ms later.
    for (const KorrinServer::HandShakeItem& item : fixture.server->pendingHandShakes())
        EXPECT_NE(item.handler, handler);
    EXPECT_EQ(fixture.server->handlersBeingRemoved(), 1u);
    EXPECT_TRUE(TestSupport::waitFor([&] { return fixture.server->handlersBeingRemoved() == 0; }));
}

// Same steps as above but with 31 seconds, one more than the 30 that KorrinServerTest reads from
// reconnectGrace(). The refusal has to leave the old connection untouched, so its adoption count
// stays 0, and the new peer's transport has to end.
TEST_P(ReconnectTest, AfterTheGraceTheReconnectIsRefused)
{
    ServerFixture fixture;
    LoggedInClient client = logIn(fixture, GetParam());
    ASSERT_TRUE(client.connection);
    client.connection->setClock([this] { return now; });
    client.connection->markTransportLost();
    now += std::chrono::seconds(31);

    std::unique_ptr<Peer> again = fixture.connect(GetParam());
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    again->send(Script().initKey().reconnect(client.token));
    ASSERT_TRUE(again->waitForBundles(1));
    EXPECT_EQ(again->bundles()[0].at(0).accepted, 0);
    EXPECT_EQ(again->bundles()[0].at(0).text, "Old connection cannot reconnect");
    EXPECT_EQ(handler->state(), ServerHandShakeHandler::failed);
    EXPECT_EQ(client.connection->adoptions(), 0);
    EXPECT_TRUE(again->waitForEnd());
}

// Sends the first nine bytes of a live token. The text is compared because the other refusal, "Old
// connection cannot reconnect", would mean that the length check had been passed.
TEST_P(ReconnectTest, ShortTokenIsRefusedEvenWhenAConnectionHasIt)
{
    ServerFixture fixture;
    LoggedInClient client = logIn(fixture, GetParam());
    std::unique_ptr<Peer> again = fixture.connect(GetParam());
    again->send(Script().reconnect(client.token.left(9)));
    ASSERT_TRUE(again->waitForBundles(1));
    EXPECT_EQ(again->bundles()[0].at(0).text, "Token is too short");
}

// Runs the three reconnect tests once per transport. The lambda's result becomes part of the test
// name, where gtest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, ReconnectTest, ::testing::Values(Transport::InProcess, Transport::Tcp),
                         [](const auto& info) { return std::string(transportName(info.param)); });

// Mixes the transports so that separate counters would show: if the first handler gets 7, the
// others must get 8 and 9. Only differences are compared, because the counter is reached without a
// server object and may have moved on in earlier tests.
TEST(ConnectionIntakeTest, IdsComeFromOneCounterForEveryTransport)
{
    ServerFixture fixture;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(fixture.connect(Transport::Tcp));
    peers.push_back(fixture.connect(Transport::InProcess));
    peers.push_back(fixture.connect(Transport::Tcp));
    ASSERT_EQ(fixture.handlers.size(), 3u);
    EXPECT_EQ(fixture.handlers[1]->connectionId(), fixture.handlers[0]->connectionId() + 1);
    EXPECT_EQ(fixture.handlers[2]->connectionId(), fixture.handlers[1]->connectionId() + 1);
    // The call itself takes a number, so in the example above it returns 10.
    EXPECT_EQ(KorrinServer::newConnectionId(), fixture.handlers[2]->connectionId() + 1);
    EXPECT_EQ(fixture.server->pendingHandShakes().size(), 3u);
    EXPECT_EQ(fixture.server->pendingHandShakes()[0].transport->transportName(),
              QStringLiteral("server-connection-initial-%1").arg(fixture.handlers[0]->connectionId()));
}

TEST(ConnectionIntakeTest, LoopbackPeerTakesTheAddressTheProxyRecorded)
{
    ServerFixture fixture;
    struct Case {
        const char* registered;
        QByteArray expected;
    };
    // The unregistered case runs between two registered ones, so an address left over from the
    // first case would show up in the second.
    for (const Case& c : {Case{"203.0.113.9", "203.0.113.9"}, Case{nullptr, "127.0.0.1"},
                          Case{"2001:db8::7", "2001:db8::7"}}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, fixture.port());
        // The local port is the registry's key and is known only once the socket is connected. The
        // entry must then be in place before the wait below lets the server take in the
        // connection.
        ASSERT_TRUE(socket.waitForConnected(5000));
        // The proxy records its outgoing socket's local port, the peer port the server sees.
        if (c.registered)
            Gantry::ConnectionRegistry::instance().addConnection(socket.localPort(), c.registered);
        const size_t before = fixture.handlers.size();
        ASSERT_TRUE(TestSupport::waitFor([&] { return fixture.handlers.size() > before; }));
        EXPECT_EQ(fixture.handlers.back()->transport()->peerAddress(), c.expected);
        // Ports are reused by the system, so a leftover entry could give its address to a later
        // connection.
        Gantry::ConnectionRegistry::instance().removeConnection(socket.localPort());
    }
}

// A wrong key ends the handshake without the delay that a refused protocol gets: the transport is
// closed by the time the item has left the pending list, and the finished record is gone within
// 500 ms, half of the second that the next test allows.
TEST(ConnectionIntakeTest, ImmediateFailureClosesAtOnceAndErasesSoon)
{
    ServerFixture fixture;
    std::unique_ptr<Peer> peer = fixture.connect(Transport::InProcess);
    // A strong reference, so that the closed state can still be read after the server has released
    // its own.
    const std::shared_ptr<Tolvik::TransportManager> transport = fixture.lastHandler()->transport();
    peer->send(Script().initKey("wrong"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return fixture.server->pendingHandShakes().empty(); }));
    EXPECT_EQ(transport->state(), Tolvik::TransportManager::STATE_CLOSED);
    EXPECT_TRUE(TestSupport::waitFor([&] { return fixture.server->finishedHandShakes().empty(); },
                                     std::chrono::milliseconds(500)));
}

// Offers a version the server refuses. The answer must reach the peer while the transport is still
// connected, and the end must follow about one second later, when the finished record is erased.
TEST(ConnectionIntakeTest, RefusedHandshakeKeepsItsTransportOpenForASecond)
{
    ServerFixture fixture;
    std::unique_ptr<Peer> peer = fixture.connect(Transport::Tcp);
    // Watched weakly: the server's record is what keeps the transport open.
    const std::weak_ptr<Tolvik::TransportManager> transport = fixture.lastHandler()->transport();
    peer->send(Script().initKey().connect({"1.0.0"}));
    ASSERT_TRUE(peer->waitForBundles(1));
    // Starts after the answer has arrived, thus a little after the server set keepUntil. If the
    // answer took 40 ms, the end is measured at about 960 ms, which is why the lower bound is 900
    // and not 1000.
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(fixture.server->finishedHandShakes().size(), 1u);
    const Ferrow::TimeStamp keepUntil = fixture.server->finishedHandShakes()[0].keepUntil;
    EXPECT_GT(keepUntil, Ferrow::TimeStamp::currentTime());
    EXPECT_LE(keepUntil, Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp::fromSecondsI(1));
    // lock() gives a reference that lasts for this statement only. A stored one would keep the
    // transport alive and make the expired() check below fail.
    EXPECT_EQ(transport.lock()->state(), Tolvik::TransportManager::STATE_CONNECTED);
    ASSERT_TRUE(peer->waitForEnd(std::chrono::seconds(5)));
    EXPECT_TRUE(transport.expired());
    EXPECT_TRUE(fixture.server->finishedHandShakes().empty());
    EXPECT_GE(elapsed.elapsed(), 900);
}

// A successful login leaves a finished record with a default time stamp, so it need not be kept
// for any time. It is still there after the login and disappears when a second handshake fails and
// sets off an erase.
TEST(ConnectionIntakeTest, SucceededItemGoesWithTheNextErase)
{
    ServerFixture fixture;
    LoggedInClient client = logIn(fixture, Transport::InProcess);
    ASSERT_EQ(fixture.server->finishedHandShakes().size(), 1u);
    EXPECT_EQ(fixture.server->finishedHandShakes()[0].keepUntil, Ferrow::TimeStamp());
    std::unique_ptr<Peer> other = fixture.connect(Transport::InProcess);
    other->send(Script().initKey("wrong"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return fixture.server->finishedHandShakes().empty(); }));
    // The logged-in client is unaffected: its connection holds the transport.
    EXPECT_FALSE(client.peer->hasEnded());
}

// Checks the look-up by token, then removal of a connection the server does not list, then removal
// of the real one.
TEST(ConnectionIntakeTest, ConnectionLookUpAndRemoval)
{
    ServerFixture fixture;
    LoggedInClient client = logIn(fixture, Transport::InProcess);
    ASSERT_TRUE(client.connection);
    EXPECT_EQ(fixture.server->findConnectionByToken(client.token), client.connection);
    EXPECT_EQ(fixture.server->findConnectionByToken(QByteArray()), nullptr);
    // A prefix must not match. This relies on a token of at least 36 bytes, because left(35)
    // returns a shorter one whole.
    EXPECT_EQ(fixture.server->findConnectionByToken(client.token.left(35)), nullptr);

    TestSupport::TraceCapture trace;
    // Built directly and not taken in by the server. Removing it must still finish it, but no
    // removal may be traced, since nothing left the list.
    auto stranger = std::make_shared<TestSupport::RecordingClientConnection>(
        fixture.server, client.connection->transport(), fixture.lastHandler(), 999, Korrin::LoginUser());
    fixture.server->removeConnection(stranger);
    EXPECT_EQ(stranger->finishCount(), 1);
    EXPECT_EQ(trace.count("Removed connection"), 0);
    // The stranger was constructed with this same handler, so the handler is pointed back at the
    // client's connection before that one is removed.
    fixture.lastHandler()->setClientConnection(client.connection.get());

    fixture.server->removeConnection(client.connection);
    EXPECT_EQ(client.connection->finishCount(), 1);
    EXPECT_TRUE(fixture.server->connections().empty());
    EXPECT_EQ(trace.count("now there are 0 connections"), 1) << trace.text().constData();
}

// Stopping twice must finish the connection once: the first stop empties the list. The socket
// count is still expected to be 1 afterwards, so it does not tell whether the server is stopped.
TEST(ConnectionIntakeTest, StopFinishesEveryConnection)
{
    ServerFixture fixture;
    LoggedInClient client = logIn(fixture, Transport::Tcp);
    ASSERT_TRUE(client.connection);
    fixture.server->stop();
    EXPECT_EQ(client.connection->finishCount(), 1);
    EXPECT_TRUE(fixture.server->connections().empty());
    fixture.server->stop();
    EXPECT_EQ(client.connection->finishCount(), 1);
    EXPECT_EQ(fixture.server->numberOfOpenServerSockets(), 1);
}

// finish() is called on the connection itself and not through removeConnection(). The second
// distribution must then pass it over, so its count stays at 1.
TEST(ConnectionIntakeTest, SettingsAreSentAgainToLiveConnectionsOnly)
{
    ServerFixture fixture;
    LoggedInClient first = logIn(fixture, Transport::InProcess);
    fixture.server->distributeServerSettingsToClients();
    EXPECT_EQ(first.connection->configResends(), 1);
    first.connection->finish();
    fixture.server->distributeServerSettingsToClients();
    EXPECT_EQ(first.connection->configResends(), 1);
}

// A peer that opens a connection and sends nothing is dropped when its transport's heart-beat
// time-out passes; meanwhile other clients are served.
TEST(ConnectionIntakeTest, SilentPeersTimeOutWhileOthersLogIn)
{
    ServerFixture fixture;
    // Set before any peer connects and far below the defaults of 10.0 and 20.0 that
    // KorrinServerTest reads, so that the silent peers are dropped while the test waits.
    fixture.server->setPingParameters(0.1, 0.3);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    // In batches below the listen backlog, so that the kernel does not hold connections back.
    for (size_t batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 40; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, fixture.port());
        }
        // Five rounds of 40 sockets make 200, and a round begins only when the handlers have
        // caught up: 40, 80 and so on.
        ASSERT_TRUE(TestSupport::waitFor([&] { return fixture.handlers.size() >= silent.size(); }))
            << fixture.handlers.size();
    }
    LoggedInClient client = logIn(fixture, Transport::Tcp);
    EXPECT_TRUE(client.connection);
    // Both lists must drain. The finished records include the one of the successful login, which
    // waits for an erase set off by other handshakes.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return fixture.server->pendingHandShakes().empty() && fixture.server->finishedHandShakes().empty();
    })) << fixture.server->pendingHandShakes().size() << " pending";
    // The same result seen from the clients: the sockets must notice the close, not just vanish
    // from the server's lists.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const auto& socket : silent)
            if (socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        return true;
    }));
}

} // namespace

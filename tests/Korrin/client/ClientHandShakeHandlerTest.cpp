/*
 * Plays the server's side of the connection handshake on stream 0 and checks what the client
 * sends, stores and reports. The client opens with one bundle, the server accepts a protocol and
 * adds its settings and a connection id, the client replies with module versions and credentials,
 * and a credentials response with a token completes the exchange. Most tests wait for a given
 * number of client bundles before the next answer, because each stage builds on the one before.
 * The others break the exchange at some stage or leave it unanswered, and check the resulting
 * state, flag and text.
 */
#include "ClientTestSupport.h"

#include "client/ClientHandShakeHandler.h"
#include "client/ConnectionManagerInternal.h"
#include "protocol/MessageConnectionShutdown.h"
#include "protocol/MessageFlushResponse.h"

#include "support/GoldenBytes.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using Korrin::ConnectionState;
using TestSupport::WireBuilder;

namespace {

TEST(ClientHandShake, FreshConnectSendsEachStageAndTakesOverWhatTheServerTold)
{
    InProcessClient client;
    client.open(QStringLiteral("token-1"));
    ASSERT_TRUE(client.server->waitForBundles(0, 1));
    // Init key and protocol list travel together in the opening bundle.
    EXPECT_BYTES_EQ(client.server->receivedOn(0)[0], openingConnectBundle());

    // One server bundle carries all three messages. The client answers with two bundles of its
    // own, which makes three on the server end with the opening one.
    client.server->send(0, bundleOf(acceptResponse("3.1.1"), config(), connectionIdMessage(17)));
    ASSERT_TRUE(client.server->waitForBundles(0, 3));
    const auto bundles = client.server->receivedOn(0);
    // The module versions go out before the credentials.
    EXPECT_BYTES_EQ(bundles[1], WireBuilder().u32(510).u32(1).str("quillon-core").u32(7).bytes());
    EXPECT_BYTES_EQ(bundles[2], WireBuilder().u32(506).str("").str("token-1").bytes());
    // Each part of the version takes two decimal digits: 3.1.1 gives 3 * 10000 + 1 * 100 + 1 =
    // 30101.
    EXPECT_EQ(client.connection->protocolVersion(), 30101u);
    // An accepted protocol and a known connection id are not enough: the state stays as it was
    // until the credentials are answered and the token has come.
    EXPECT_EQ(client.connection->state(), Korrin::Uninitialized);

    client.server->send(0, bundleOf(credentialsResponse(), setToken("reconnect-token-1")));
    ASSERT_TRUE(waitFor([&] { return client.connection->state() == Korrin::Connected; }));

    // The list holds exactly one entry, so listeners hear of no intermediate state during the
    // handshake.
    EXPECT_EQ(client.events->states, std::vector<int32_t>{Korrin::Connected});
    EXPECT_EQ(client.events->connected, 1);
    EXPECT_EQ(client.connection->connectionId(), 17u);
    EXPECT_EQ(client.connection->userId(), 42u);
    EXPECT_EQ(client.connection->username(), QStringLiteral("alice"));
    EXPECT_EQ(client.connection->tokenHash(), QStringLiteral("hash-of-token"));
    EXPECT_EQ(client.connection->serverId(), QStringLiteral("server-one"));
    EXPECT_EQ(client.connection->serverVersion().str(), QStringLiteral("4.2.1"));
    EXPECT_EQ(client.connection->serverEndonym(), QStringLiteral("Brevia test"));
    EXPECT_EQ(client.connection->core()->reconnectToken(), QByteArray("reconnect-token-1"));
    EXPECT_TRUE(client.connection->latestErrorFlags().isEmpty());
    EXPECT_EQ(client.connection->stateDescription(), QStringLiteral("Connected"));
    EXPECT_FALSE(client.connection->core()->handShakeHandler()->hasTimer());
}

TEST(ClientHandShake, SettingsAfterTheHandshakeOnlyUpdateTheConfiguration)
{
    InProcessClient client;
    client.open();
    client.completeHandshake();
    ASSERT_EQ(client.connection->state(), Korrin::Connected);
    int configEvents = 0;
    client.connection->serverConfigChanged.addListener(client.connection, [&] { ++configEvents; });
    // Counted after the handshake has ended, so that a reply to the settings below would show as a
    // higher number.
    const size_t sentBefore = client.server->receivedOn(0).size();

    client.server->send(0, bundleOf(config("Renamed")));
    // The client has processed the settings once the event fires, so the comparisons below do not
    // run ahead of it.
    ASSERT_TRUE(waitFor([&] { return configEvents == 1; }));
    EXPECT_EQ(client.connection->serverEndonym(), QStringLiteral("Renamed"));
    EXPECT_EQ(client.server->receivedOn(0).size(), sentBefore);
}

// One way for the handshake to end without a connection, with the state, flag and text it must
// leave behind. The answer is a function, so its bundle is built when the test runs and not when
// the cases are registered.
struct Refusal {
    const char* name;
    std::function<QByteArray()> answer; // sent after the first server bundle, or instead of it
    // True for answers that belong after the first round. The test then lets the client send its
    // module versions and credentials before it gives the answer.
    bool afterAccept;
    ConnectionState state;
    unsigned int flags;
    const char* text;
};

class ClientHandShakeRefusal : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(ClientHandShakeRefusal, EndsWithItsStateFlagAndText)
{
    const Refusal& r = GetParam();
    InProcessClient client;
    client.open();
    ASSERT_TRUE(client.server->waitForBundles(0, 1));
    if (r.afterAccept) {
        client.server->send(0, bundleOf(acceptResponse(), config(), connectionIdMessage(3)));
        ASSERT_TRUE(client.server->waitForBundles(0, 3));
    }
    // With afterAccept false this is the very first thing the client hears from the server, so it
    // takes the place of the acceptance.
    client.server->send(0, r.answer());
    ASSERT_TRUE(waitFor([&] { return client.connection->state() == r.state; }));
    EXPECT_EQ(client.connection->latestErrorFlags().value(), r.flags);
    EXPECT_EQ(client.connection->latestErrorString(), QString::fromUtf8(r.text));
}

// An empty text is sent as it is. The client then supplies its own wording, as the case
// RefusedWithoutText shows.
Korrin::MessageHandShakeConnectResponse refused(const char* text)
{
    Korrin::MessageHandShakeConnectResponse response;
    response.accepted = Korrin::MessageHandShakeConnectResponse::Refused;
    response.message = QString::fromUtf8(text);
    return response;
}

// Two cases end as a temporary failure, both with flag 0x01: a protocol version the client does
// not accept, and a token that comes before the other stages are done. The rest are permanent. The
// credentials results 1, 2, 3 and 4 give the flags 0x20, 0x08, 0x10 and 0x40, so the flag does not
// follow the order of the results. Where the server sends a text, that text becomes the error
// string unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientHandShakeRefusal,
    ::testing::Values(
        Refusal{"RefusedWithoutText", [] { return bundleOf(refused("")); }, false, Korrin::ConnectionFailedPermanent,
                0x04, "Connection refused by the server"},
        Refusal{"RefusedWithText", [] { return bundleOf(refused("Server is full")); }, false,
                Korrin::ConnectionFailedPermanent, 0x04, "Server is full"},
        Refusal{"UnknownProtocol", [] { return bundleOf(acceptResponse("9.9.9")); }, false,
                Korrin::ConnectionFailedTemporary, 0x01, "Server did not approve any protocol versions"},
        Refusal{"WrongPassword", [] { return bundleOf(credentialsResponse(2, QStringLiteral("Wrong password"))); },
                true, Korrin::ConnectionFailedPermanent, 0x08, "Wrong password"},
        Refusal{"PermissionDenied", [] { return bundleOf(credentialsResponse(3, QStringLiteral("No"))); }, true,
                Korrin::ConnectionFailedPermanent, 0x10, "No"},
        Refusal{"UserBlocked", [] { return bundleOf(credentialsResponse(4, QStringLiteral("User is blocked"))); },
                true, Korrin::ConnectionFailedPermanent, 0x40, "User is blocked"},
        Refusal{"LogicError", [] { return bundleOf(credentialsResponse(1, QStringLiteral("Odd"))); }, true,
                Korrin::ConnectionFailedPermanent, 0x20, "Odd"},
        Refusal{"TokenBeforeTheOtherStages", [] { return bundleOf(setToken()); }, false,
                Korrin::ConnectionFailedTemporary, 0x01, "Hand shake should be ready but some stage didn't complete"},
        Refusal{"UnknownMessageInTheBundle",
                [] { return bundleOf(acceptResponse()) + WireBuilder().u32(700).u32(0).bytes(); }, false,
                Korrin::ConnectionFailedPermanent, 0x100,
                "Problem in hand shake handler: ActionFactory::addActionsToList # Missing factory"},
        Refusal{"ShutdownNotice",
                [] {
                    // The reason is reported without the "Problem in hand shake handler: " prefix
                    // that the unknown message gets, although both cases set flag 0x100.
                    Korrin::MessageConnectionShutdown shutdown;
                    shutdown.reason = QStringLiteral("Server is shutting down");
                    return bundleOf(shutdown);
                },
                true, Korrin::ConnectionFailedPermanent, 0x100, "Server is shutting down"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A connection opened by URL has no protocol before the server's choice (an in-process one starts at 3.2.0).
TEST(ClientHandShake, ConnectionIdBeforeAnAcceptedProtocolIsIgnored)
{
    MainThreadScope mainThread;
    TestSupport::ScriptedTcpServer server;
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(server.url(), false, QStringLiteral("t"), nullptr);
    ASSERT_TRUE(server.waitForPeers(1));
    ASSERT_TRUE(server.peers()[0]->waitForBundles(0, 1));
    EXPECT_EQ(connection->protocolVersion(), 0u);
    // An ignored message leaves nothing to wait for. The token behind it fails the handshake,
    // because its stages are incomplete, and that failure shows that the bundle has been
    // processed.
    server.peers()[0]->send(0, bundleOf(connectionIdMessage(5), setToken()));
    ASSERT_TRUE(waitFor([&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
    EXPECT_EQ(connection->latestErrorFlags().value(), 0x01u);
    // The id 5 from the bundle was not taken over, not even for the failed connection.
    EXPECT_EQ(connection->connectionId(), 0u);
    // No credentials went out.
    EXPECT_EQ(server.peers()[0]->receivedOn(0).size(), 1u);
}

TEST(ClientHandShake, InProcessHandshakeWithoutAnswerWaitsWithoutTimeOut)
{
    InProcessClient client;
    client.open();
    ASSERT_TRUE(client.server->waitForBundles(0, 1));
    const auto& handler = client.connection->core()->handShakeHandler();
    EXPECT_FALSE(handler->hasTimer());
    // The handler and the connection keep separate states: the handler is already in its handshake
    // while the connection still reports Uninitialized.
    EXPECT_EQ(handler->state(), Korrin::Handshake);
    EXPECT_EQ(client.connection->state(), Korrin::Uninitialized);
}

TEST(ClientHandShake, TcpHandshakeWithoutAnswerTimesOut)
{
    MainThreadScope mainThread;
    TestSupport::ScriptedTcpServer server;
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(server.url(), false, QStringLiteral("t"), nullptr);
    ASSERT_TRUE(server.waitForPeers(1));
    ASSERT_TRUE(server.peers()[0]->waitForBundles(0, 1));
    const auto& handler = connection->core()->handShakeHandler();
    // Checked before the time is shortened, so the test also proves that the handler started a
    // timer by itself. An in-process connection has none.
    ASSERT_TRUE(handler->hasTimer());
    // The time-out is the handler's own; shortened here as the TLS prompt path restarts it.
    handler->resetHandshakeTimeout(50);
    ASSERT_TRUE(waitFor([&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
    // A time-out has a flag of its own, 0x02, and counts as temporary, unlike a refusal by the
    // server.
    EXPECT_EQ(connection->latestErrorFlags().value(), 0x02u);
    EXPECT_EQ(connection->latestErrorString(), QStringLiteral("Connection timed out"));
    // The description puts "Connection failure: " before the error text, while the error string
    // holds the text alone.
    EXPECT_EQ(connection->stateDescription(), QStringLiteral("Connection failure: Connection timed out"));
}

} // namespace

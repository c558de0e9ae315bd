/*
 * Drives a client connection against a scripted server that answers handshakes by counting
 * bundles, and checks what the client does once its link breaks or is refused. A broken link is
 * first resumed with the token handed out at login, which keeps the connection id. With full
 * reconnection enabled, giving up on resumption leads to a fresh login under the same connection
 * object. The token comes with the last login answer, so the tests that break a link wait for
 * Connected first and then pump the manager until the expected state shows.
 */
#include "ClientTestSupport.h"

#include "client/ReconnectionHelper.h"
#include "protocol/MessageFlushResponse.h"
#include "protocol/MessageHandShakeReconnect.h"

#include "support/GoldenBytes.h"
#include "support/ScriptedPeer.h"
#include "support/TcpRelay.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::ScriptedPeer;
using TestSupport::ScriptedTcpServer;
using TestSupport::WireBuilder;

namespace {

// A scripted server: the first connection of each peer gets a fresh login with connection id 8 + its index;
// a RECONNECT with the token moves the link under the first peer; flushes are answered.
class ScriptedServer
{
public:
    explicit ScriptedServer(bool acceptReconnect = true)
    {
        server.setHook([this, acceptReconnect](ScriptedPeer& peer, int stream, const QByteArray& bundle) {
            const size_t index = indexOf(peer);
            if (stream == 10) {
                // The id follows the four-byte message number, so the bundle must begin with the
                // flush and hold at least eight bytes. The same id goes back in the answer.
                const int32_t id = qFromLittleEndian<int32_t>(bundle.constData() + 4);
                peer.send(10, WireBuilder().u32(701).i32(id).bytes());
                return;
            }
            if (stream != 0)
                return;
            // The count is per peer and includes the current bundle, so a new link starts again at
            // 1. The second bundle gets no answer; the third completes the login.
            const size_t n = peer.receivedOn(0).size();
            if (n == 1 && bundle.contains(QByteArray("reconnect-token-1"))) {
                Korrin::MessageHandShakeConnectResponse response;
                response.accepted = acceptReconnect ? Korrin::MessageHandShakeConnectResponse::Resumed
                                                    : Korrin::MessageHandShakeConnectResponse::Refused;
                response.protocol = "3.2.0";
                // An accepted resumption hands the new link and the response to the first peer's
                // transport, which goes on serving the client. A refusal is answered on the new
                // link itself. Taking peer 0 assumes a single client whose first link is the one
                // being resumed.
                if (acceptReconnect)
                    adopted = server.peers()[0]->transport()->adopt(peer.transport(), bundleOf(response));
                else
                    peer.send(0, bundleOf(response));
            } else if (n == 1) {
                // The first link gets id 8 and a second fresh login gets 9, which lets a test tell
                // a resumed connection from a new one.
                peer.send(0, bundleOf(acceptResponse(), config(), connectionIdMessage(int32_t(8 + index))));
            } else if (n == 3) {
                peer.send(0, bundleOf(credentialsResponse(), setToken("reconnect-token-1")));
            }
        });
    }

    size_t indexOf(const ScriptedPeer& peer) const
    {
        for (size_t i = 0; i < server.peers().size(); ++i)
            if (server.peers()[i].get() == &peer)
                return i;
        // A peer that is not in the list yields the list's size, one past the last valid index.
        return server.peers().size();
    }

    // Declared first, so it is destroyed after the server.
    MainThreadScope mainThread;
    ScriptedTcpServer server;
    bool adopted = false;
};

using TestSupport::pumpUntil;

TEST(ClientReconnection, ACutLinkIsResumedWithTheTokenAndKeepsIdsAndQueuedWork)
{
    ScriptedServer scripted;
    TestSupport::TcpRelay relay(scripted.server.port());
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    // The false turns off full reconnection only; resumption by token still takes place.
    auto connection = manager->openConnection(relay.url(), false, QStringLiteral("t"), nullptr);
    EventLog events(*connection);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::Connected; }));
    ASSERT_EQ(connection->connectionId(), 8u);

    relay.cut();
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
    EXPECT_EQ(events.disconnected, 1);
    // Asked while the link is down: waits in the queue for the resumed link.
    auto flushed = connection->flush();

    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::Connected; }));
    EXPECT_TRUE(scripted.adopted);
    ASSERT_EQ(scripted.server.peers().size(), 2u);
    // The new link opens with the key and the token in one bundle, which is what the hook looks
    // for in a first bundle.
    EXPECT_BYTES_EQ(scripted.server.peers()[1]->receivedOn(0)[0],
                    WireBuilder()
                        .u32(505)
                        .str(Korrin::MessageHandShakeInitKey::defaultKey())
                        .u32(501)
                        .str("reconnect-token-1")
                        .bytes());
    ASSERT_TRUE(pumpUntil(*manager, [&] { return flushed.isReady(); }));
    EXPECT_TRUE(flushed.hasValue());
    // The resumed connection is the same server-side connection: ids and user stay.
    EXPECT_EQ(connection->connectionId(), 8u);
    EXPECT_EQ(connection->username(), QStringLiteral("alice"));
    // The exact list also rules out a permanent failure between the cut and the resumption.
    EXPECT_EQ(events.states, (std::vector<int32_t>{Korrin::Connected, Korrin::ConnectionFailedTemporary, Korrin::Connected}));
    EXPECT_EQ(events.connected, 2);
    // The flush travelled over the first server transport, which took over the new link.
    EXPECT_EQ(scripted.server.peers()[0]->receivedOn(10).size(), 1u);
    // Settings the server sends later reach the connection over the resumed link.
    scripted.server.peers()[0]->send(0, bundleOf(config("After resumption")));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->serverEndonym() == QStringLiteral("After resumption"); }));
}

TEST(ClientReconnection, RefusedResumptionFailsForGoodWithItsFlag)
{
    ScriptedServer scripted(false);
    TestSupport::TcpRelay relay(scripted.server.port());
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(relay.url(), false, QStringLiteral("t"), nullptr);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::Connected; }));
    // The manager is not pumped between this request and the cut.
    auto flushed = connection->flush();
    relay.cut();
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::ConnectionFailedPermanent; }));
    // Differs from the 0x04 of a client refused at its first connect, so the two refusals can be
    // told apart.
    EXPECT_EQ(connection->latestErrorFlags().value(), 0x80u);
    // Nothing will ever answer the flush: it fails instead of waiting for ever.
    ASSERT_TRUE(flushed.isReady());
    EXPECT_TRUE(flushed.hasException());
}

TEST(ClientFullReconnection, APermanentFailureSwapsInANewConnectionUnderTheSameObject)
{
    ScriptedServer scripted;
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(scripted.server.url(), true, QStringLiteral("t"), nullptr);
    EXPECT_TRUE(connection->isFullReconnectionEnabled());
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::Connected; }));
    ASSERT_EQ(connection->connectionId(), 8u);
    // Attached after the first login, so the recorded states begin with the failure. The log keeps
    // receiving events after the swap because the connection object stays the same.
    EventLog events(*connection);

    scripted.server.peers()[0]->transport()->close();
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::ConnectionFailedTemporary; }));
    // Give up on resumption at once, so that the full reconnection takes over.
    connection->core()->setCompleteFailureAfterMilliseconds(1);
    ASSERT_TRUE(pumpUntil(*manager, [&] {
        // Connected alone would also hold after a resumption, which keeps id 8. Id 9 is 8 plus
        // index 1, so it proves a fresh login on the second link.
        return connection->state() == Korrin::Connected && connection->connectionId() == 9u;
    }));
    EXPECT_EQ(connection->username(), QStringLiteral("alice"));
    EXPECT_TRUE(connection->isFullReconnectionEnabled());
    EXPECT_EQ(events.states.back(), Korrin::Connected);
    // The new server-side connection came from a fresh handshake.
    ASSERT_EQ(scripted.server.peers().size(), 2u);
    EXPECT_BYTES_EQ(scripted.server.peers()[1]->receivedOn(0)[0], openingConnectBundle());
}

TEST(ClientFullReconnection, ARefusedClientDoesNotRetry)
{
    // This test uses the bare TCP server, so it needs a main-thread scope of its own.
    MainThreadScope mainThread;
    ScriptedTcpServer server;
    server.setHook([](ScriptedPeer& peer, int stream, const QByteArray&) {
        if (stream == 0 && peer.receivedOn(0).size() == 1) {
            Korrin::MessageHandShakeConnectResponse refused;
            refused.accepted = Korrin::MessageHandShakeConnectResponse::Refused;
            peer.send(0, bundleOf(refused));
        }
    });
    auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
    auto connection = manager->openConnection(server.url(), true, QStringLiteral("t"), nullptr);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return connection->state() == Korrin::ConnectionFailedPermanent; }));
    EXPECT_EQ(connection->latestErrorFlags().value(), 0x04u);
    ASSERT_TRUE(connection->core()->reconnectionHelper());
    // The helper exists because full reconnection was requested, but it holds no attempt after the
    // refusal.
    EXPECT_FALSE(connection->core()->reconnectionHelper()->trial());
}

} // namespace

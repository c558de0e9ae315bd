/*
 * Runs connected pairs of TCP transports through clock synchronisation by ping and through
 * adopt(), with which a transport that lost its link takes over the link of a newly connected one.
 * The fixture leaves first.server in STATE_LOST with one bundle already in oldReceiver, so its
 * tests count from there and the next bundle is index 1. Each of them then connects a second pair
 * and hands that pair's server to adopt(). States and bundles change only as events arrive, so the
 * tests poll with waitFor before checking them.
 */
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

using namespace TolvikTest;
using Tolvik::TransportManager;

TEST(TransportPing, ServerTimeFollowsThePeersShiftedClock)
{
    TcpPair pair;
    const Ferrow::TimeStamp shift = Ferrow::TimeStamp::fromSecondsI(1000);
    // Only the server's clock is shifted, so the client can get near 1000 s only from what its
    // peer tells it.
    pair.server->setClockShiftOffset(shift);
    pair.client->setPingParameters(0.05, 0.5);
    pair.server->setPingParameters(0.05, 0.5);
    ASSERT_TRUE(pair.connect());
    const auto offset = [&] { return (pair.client->currentServerTime() - Ferrow::TimeStamp::currentTime()).asSeconds(); };
    // The offset jumps once the peer's time is known; the wait ends above 999, and the next check
    // narrows that to 999.5 to 1000.5.
    ASSERT_TRUE(waitFor([&] { return offset() > 999.0; }));
    EXPECT_NEAR(offset(), 1000.0, 0.5);
    EXPECT_EQ(pair.client->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(pair.server->state(), TransportManager::STATE_CONNECTED);
}

// The server side of a connection that lost its link and takes over the link of a reconnecting client.
struct Reconnection : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(first.connect());
        first.server->setAllReceivers(&oldReceiver);
        first.client->send(1, "before");
        ASSERT_TRUE(waitFor([&] { return oldReceiver.received.size() == 1; }));
        first.client.reset(); // the client vanishes without a CLOSE
        ASSERT_TRUE(waitFor([&] { return first.server->state() == TransportManager::STATE_LOST; }));
    }
    // Declared before the pair so that it is destroyed after it, since first.server keeps a
    // pointer to it.
    Recorder oldReceiver;
    TcpPair first;
};

TEST_F(Reconnection, AdoptSendsTheFirstBundleThenWhatWasQueuedWhileLost)
{
    first.server->send(3, "queued while lost");
    // Created after the link was lost, so it records just the change that adopt() makes.
    StateLog oldStates(*first.server);
    TcpPair second;
    Recorder clientReceiver;
    second.client->setAllReceivers(&clientReceiver);
    ASSERT_TRUE(second.connect());
    StateLog newStates(*second.server);

    ASSERT_TRUE(first.server->adopt(second.server, "reply"));
    EXPECT_EQ(first.server->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(oldStates.states, std::vector<int>{TransportManager::STATE_CONNECTED});
    EXPECT_EQ(second.server->state(), TransportManager::STATE_CLOSED);
    EXPECT_TRUE(newStates.states.empty());
    ASSERT_TRUE(waitFor([&] { return clientReceiver.received.size() == 2; }));
    EXPECT_EQ(clientReceiver.received[0].stream, 0);
    EXPECT_EQ(clientReceiver.received[0].bundle, QByteArray("reply"));
    EXPECT_EQ(clientReceiver.received[1].bundle, QByteArray("queued while lost"));

    // The adopted link now feeds the old transport's receivers, both ways.
    second.client->send(2, "after");
    ASSERT_TRUE(waitFor([&] { return oldReceiver.received.size() == 2; }));
    EXPECT_EQ(oldReceiver.received[1].bundle, QByteArray("after"));
    EXPECT_EQ(second.client->state(), TransportManager::STATE_CONNECTED);
}

TEST_F(Reconnection, AdoptFromInsideTheNewTransportsReceiverKeepsTheFollowingBytes)
{
    TcpPair second;
    ASSERT_TRUE(second.connect());
    Recorder handshake;
    bool adopted = false;
    // adopt() runs here while second.server is still delivering "reconnect", so the bytes parsed
    // after it must go to first.server's receivers.
    handshake.hook = [&](int, const QByteArray&) { adopted = first.server->adopt(second.server, QByteArray()); };
    second.server->setReceiver(0, &handshake);
    // Both bundles leave in one write, so they arrive in one read.
    second.client->send(0, "reconnect");
    second.client->send(2, "right behind");
    ASSERT_TRUE(waitFor([&] { return oldReceiver.received.size() == 2; }));
    EXPECT_TRUE(adopted);
    EXPECT_EQ(oldReceiver.received[1].stream, 2);
    EXPECT_EQ(oldReceiver.received[1].bundle, QByteArray("right behind"));
    EXPECT_EQ(handshake.received.size(), 1u);
}

TEST_F(Reconnection, AdoptRefusesWhatCannotBeTakenOver)
{
    auto unconnected = std::make_shared<Tolvik::TransportManagerTCP>("idle", true);
    EXPECT_FALSE(first.server->adopt(nullptr, "x"));
    EXPECT_FALSE(first.server->adopt(unconnected, "x"));
    EXPECT_FALSE(first.server->adopt(first.server, "x"));
    TcpPair second;
    ASSERT_TRUE(second.connect());
    // Until here first.server was lost and the argument caused each refusal; now the argument is
    // good and the closed state causes it.
    first.server->close();
    EXPECT_FALSE(first.server->adopt(second.server, "x"));
    EXPECT_EQ(second.server->state(), TransportManager::STATE_CONNECTED);
}

/*
 * Exercises the TCP transport over loopback sockets: delivery order, queueing, back-pressure,
 * closing, failures and thread rules. Tests with a TcpPair attach a Recorder to the receiving end,
 * send bundles on numbered streams and use waitFor until a count or a state is reached before they
 * check what arrived. Bundles may be sent before connect() is called, since they wait in the
 * sender's queue. The record of connection failures is static and looked up by peer address, so
 * tests that check it also clear it.
 */
#include "TransportTestSupport.h"

#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace TolvikTest;
using Tolvik::TransportManager;

TEST(TransportManagerTCP, BundlesKeepOrderPerStreamWhileInterleaving)
{
    TcpPair pair;
    Recorder received;
    pair.server->setAllReceivers(&received);
    const QByteArray big = pattern(100 * 1000 * 1000, 3);
    // Sent before connect(), so the bundles are already queued when the link comes up and the big
    // one is first in line.
    pair.client->send(3, big);
    std::vector<QByteArray> small;
    for (int i = 0; i < 20; ++i) {
        // Sizes run from 1000 to 1703 bytes and the seeds differ, so a swapped or truncated bundle
        // cannot compare equal.
        small.push_back(pattern(1000 + i * 37, char(i)));
        pair.client->send(i % 2, small.back());
    }
    pair.client->send(4, QByteArray());
    ASSERT_TRUE(pair.connect());
    // One big, twenty small and one empty bundle make 22; the empty one counts as a delivery of
    // its own.
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 22; }, std::chrono::seconds(120)));

    ASSERT_EQ(received.on(3).size(), 1u);
    EXPECT_TRUE(received.on(3)[0] == big);
    std::vector<QByteArray> even = received.on(0), odd = received.on(1);
    ASSERT_EQ(even.size(), 10u);
    ASSERT_EQ(odd.size(), 10u);
    // Stream 0 got the even i and stream 1 the odd ones, so bundle i sits at i / 2 in its list: i
    // = 7 is odd[3].
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((i % 2 ? odd : even)[size_t(i / 2)], small[size_t(i)]) << i;
    ASSERT_EQ(received.on(4).size(), 1u);
    EXPECT_TRUE(received.on(4)[0].isEmpty());
    // The small bundles were queued after the big one yet overtook it.
    EXPECT_EQ(received.received.back().stream, 3);
}

// A setting for stream 10 and the order expected from it: with starvation prevention on, "flush"
// passes the 8 MiB bundle sent before it; with it off, "flush" waits for that bundle.
struct BarrierCase {
    bool preventStarvation;
    bool arrivesAfterBigBundle;
};

class StreamTenBarrier : public ::testing::TestWithParam<BarrierCase>
{
};

TEST_P(StreamTenBarrier, FollowsEverythingQueuedBefore)
{
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder received;
    pair.server->setAllReceivers(&received);
    pair.client->setPreventStarvation(10, GetParam().preventStarvation);
    pair.client->send(2, pattern(8 * 1024 * 1024, 1));
    pair.client->send(10, "flush");
    pair.client->send(5, "later");
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 3; }));
    int big = -1, flush = -1;
    // Turns arrival order into positions: if streams 5, 10, 2 arrive in that order, flush is 1 and
    // big is 2, so flush > big is false.
    for (int i = 0; i < 3; ++i) {
        big = received.received[size_t(i)].stream == 2 ? i : big;
        flush = received.received[size_t(i)].stream == 10 ? i : flush;
    }
    EXPECT_EQ(flush > big, GetParam().arrivesAfterBigBundle);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamTenBarrier,
                         ::testing::Values(BarrierCase{true, false}, BarrierCase{false, true}));

TEST(TransportManagerTCP, WindowEventAsStreamNineDrains)
{
    TcpPair pair;
    Recorder received;
    pair.server->setAllReceivers(&received);
    auto owner = std::make_shared<int>();
    std::vector<std::pair<int, qint64>> events;
    // A weak capture: the listener is stored in the transport's own event, so a strong one would keep it alive.
    std::weak_ptr<Tolvik::TransportManagerTCP> client = pair.client;
    pair.client->windowEvent.addListener(owner, [&events, client](int window) {
        if (const auto transport = client.lock())
            events.emplace_back(window, transport->bytesInWriteStream(9));
    });
    const QByteArray chunk = pattern(64 * 1024, 9);
    for (int i = 0; i < 32; ++i)
        pair.client->send(9, chunk);
    // Nothing can leave before the link is up, so the queue holds all 32 * 65536 = 2097152 bytes.
    EXPECT_EQ(pair.client->bytesInWriteStream(9), 32 * chunk.size());
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(waitFor([&] { return received.on(9).size() == 32; }));
    EXPECT_EQ(pair.client->bytesInWriteStream(9), 0);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(events.empty());
    for (const auto& [window, queued] : events) {
        EXPECT_EQ(window, TransportManager::kWriteWindow);
        // The event must come only once the queue has fallen below half the window, not as soon as
        // it dips under the full window.
        EXPECT_LT(queued, TransportManager::kWriteWindow / 2);
    }
}

// A receiver that pauses reading holds the sender back: its bundles stay queued at the sender (and in the
// kernel's buffers) however long the pause, neither end counts the silence as a lost link, and everything
// arrives in order once reading goes on.
TEST(TransportManagerTCP, PausedReadingHoldsTheSenderBackWithoutTimingOut)
{
    constexpr int kBundles = 48;
    std::vector<QByteArray> sent;
    for (int i = 0; i < kBundles; ++i)
        sent.push_back(pattern(1 << 20, char(i)));
    TcpPair pair;
    Recorder received;
    pair.server->setAllReceivers(&received);
    // A silence time-out well below the pause, and not so short that a slow (sanitized, loaded) pass
    // over the megabytes that follow the pause counts as silence.
    pair.client->setPingParameters(0.2, 1.5);
    pair.server->setPingParameters(0.2, 1.5);
    ASSERT_TRUE(pair.connect());
    // The first bundle pauses reading, as a receiver does whose disk is behind.
    received.hook = [&](int, const QByteArray&) {
        // Recorder stores a bundle before it runs the hook, so the size is already 1 on the first
        // delivery. Later deliveries see a larger size and do not pause again, which lets reading
        // go on after the resume.
        if (received.received.size() == 1)
            pair.server->setReadingPaused(true);
    };
    for (const QByteArray& bundle : sent)
        pair.client->send(9, bundle);
    // The predicate never holds, so this waits out the full 4 seconds, well past the 1.5 set on
    // both ends.
    EXPECT_FALSE(waitFor([] { return false; }, std::chrono::milliseconds(4000)));
    EXPECT_TRUE(pair.server->readingPaused());
    EXPECT_EQ(pair.client->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(pair.server->state(), TransportManager::STATE_CONNECTED);
    // The rest of the read that delivered the first bundle is still parsed: at most one more bundle.
    EXPECT_LE(received.received.size(), 2u);
    // Of the 48 MiB sent, more than 16 MiB must still be in the sender's own queue; the margin
    // leaves room for what the kernel's buffers took.
    EXPECT_GT(pair.client->bytesInWriteStream(9), qint64(16) << 20);

    pair.server->setReadingPaused(false);
    ASSERT_TRUE(waitFor([&] { return received.received.size() == size_t(kBundles); }, std::chrono::seconds(60)));
    EXPECT_TRUE(received.on(9) == sent);
    EXPECT_EQ(pair.server->state(), TransportManager::STATE_CONNECTED);
}

// Queued bundles are dropped by the caller's choice, on that stream only; the rest go out in order.
TEST(TransportManagerTCP, DropsTheChosenQueuedBundlesOfOneStream)
{
    TcpPair pair;
    Recorder received;
    pair.server->setAllReceivers(&received);
    const QByteArray big = pattern(300 * 1024, 4);
    pair.client->send(9, "keep-1");
    pair.client->send(9, "drop" + big);
    pair.client->send(2, "drop-other-stream");
    pair.client->send(9, "keep-2");
    pair.client->send(9, "drop-2");
    const qint64 dropped = pair.client->dropQueuedBundles(9, [](const QByteArray& b) { return b.startsWith("drop"); });
    // The result is in payload bytes: 4 for "drop", 307200 for big and 6 for "drop-2", 307210 in
    // all. The bundle on stream 2 also starts with "drop" but is not counted, because the call
    // names stream 9.
    EXPECT_EQ(dropped, 4 + big.size() + 6);
    EXPECT_EQ(pair.client->bytesInWriteStream(9), 12);
    // Nothing was queued on stream 11, so the result is 0 even though the predicate accepts
    // everything.
    EXPECT_EQ(pair.client->dropQueuedBundles(11, [](const QByteArray&) { return true; }), 0);
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 3; }));
    EXPECT_EQ(received.on(9), (std::vector<QByteArray>{"keep-1", "keep-2"}));
    EXPECT_EQ(received.on(2), (std::vector<QByteArray>{"drop-other-stream"}));
    EXPECT_EQ(pair.client->bytesInWriteStream(9), 0);
}

TEST(TransportManagerTCP, CloseEndsThePeerAsClosedAfterQueuedData)
{
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    // The failure record is not tied to one transport, so an entry left earlier for this address
    // would spoil the last check.
    TransportManager::clearConnectionFailure(pair.server->peerAddress());
    Recorder received;
    pair.server->setAllReceivers(&received);
    // Attached after the link is up, so the log holds only what follows: a single STATE_CLOSED.
    StateLog serverStates(*pair.server);
    pair.client->send(1, pattern(300000, 1));
    pair.client->close();
    // The local state changes at once, while the 300000 bytes sent just before must still reach
    // the peer.
    EXPECT_EQ(pair.client->state(), TransportManager::STATE_CLOSED);
    ASSERT_TRUE(waitFor([&] { return pair.server->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_EQ(received.on(1).size(), 1u);
    EXPECT_FALSE(pair.server->protocolError());
    EXPECT_EQ(serverStates.states, std::vector<int>{TransportManager::STATE_CLOSED});
    EXPECT_FALSE(TransportManager::hasConnectionFailure(pair.server->peerAddress()));
}

TEST(TransportManagerTCP, ReceiverExceptionClosesWithProtocolError)
{
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder received;
    received.throwOnReceive = true;
    pair.server->setReceiver(0, &received);
    Recorder clientSide;
    pair.client->setAllReceivers(&clientSide);
    pair.client->send(0, "bad");
    pair.client->send(0, "never delivered");
    ASSERT_TRUE(waitFor([&] { return pair.server->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_TRUE(pair.server->protocolError());
    EXPECT_TRUE(pair.server->errorString().contains(QLatin1String("broken bundle")));
    // The bundle that made the receiver throw was stored first and counts; the one sent after it
    // must not be delivered.
    EXPECT_EQ(received.received.size(), 1u);
    // The exception happened at the server, yet the client must also end closed and with a
    // protocol error.
    ASSERT_TRUE(waitFor([&] { return pair.client->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_TRUE(pair.client->protocolError());
}

TEST(TransportManagerTCP, ReceiverMayDropTheLastReferenceDuringDelivery)
{
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder received;
    std::weak_ptr<Tolvik::TransportManagerTCP> weak = pair.server;
    received.hook = [&](int, const QByteArray&) {
        pair.server->close();
        // Releases the pair's reference from inside receiveData, so the transport must outlive the
        // rest of this delivery by itself and be destroyed only afterwards.
        pair.server.reset();
    };
    weak.lock()->setReceiver(0, &received);
    pair.client->send(0, "one");
    pair.client->send(0, "two");
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(received.received.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return pair.client->state() == TransportManager::STATE_CLOSED; }));
}

TEST(TransportManagerTCP, ConnectingToNothingIsLostAndRemembered)
{
    quint16 port = 0;
    {
        // Leaving the block destroys the listener, so the port number is one that was just valid
        // but has nobody listening.
        Listener closed;
        port = closed.server.serverPort();
    }
    auto client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
    StateLog states(*client);
    ASSERT_TRUE(client->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port))));
    ASSERT_TRUE(waitFor([&] { return client->state() == TransportManager::STATE_LOST; }));
    // There is no 3 in between, the value TcpPair::connect() waits for: the attempt goes from 1
    // straight to the lost state.
    EXPECT_EQ(states.states, (std::vector<int>{1, 4}));
    EXPECT_TRUE(TransportManager::hasConnectionFailure(client->peerAddress()));
    TransportManager::clearConnectionFailure(client->peerAddress());
    EXPECT_FALSE(TransportManager::hasConnectionFailure(client->peerAddress()));
    // A connection that fails later still gets true from init(), as above; false means the URL
    // itself was refused, here one with the ssl scheme.
    EXPECT_FALSE(client->init(QUrl("ssl://127.0.0.1:1")));
}

TEST(TransportManagerTCP, AnyThreadMaySendButOnlyTheTransportsThreadTouchesTheDevice)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of going on from a bare fork, which matters once threads are in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TcpPair pair;
    Recorder received;
    pair.server->setAllReceivers(&received);
    ASSERT_TRUE(pair.connect());
    // The worker has ended before the wait begins, so delivery cannot depend on the sending thread
    // staying alive.
    std::thread([&] { pair.client->send(2, "from a worker"); }).join();
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 1; }));
    EXPECT_EQ(received.on(2), std::vector<QByteArray>{"from a worker"});
#ifdef BREVIA_THREAD_CHECKS
    EXPECT_DEATH(std::thread([&] { pair.client->close(); }).join(),
                 "Thread check failed: .*TransportManagerQIODevice::close.* called on thread [0-9]+ .*, but it belongs "
                 "to the thread of Tolvik::TransportManagerTCP .*\\(the main thread");
    // The expected message names the inner pump, not flush() itself, so moving the thread check
    // would break this match.
    EXPECT_DEATH(std::thread([&] { pair.client->flush(); }).join(), "TransportManagerQIODevice::D::pump");
#endif
}

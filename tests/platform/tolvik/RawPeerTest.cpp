/*
 * Checks one TransportManagerTCP client against a peer whose bytes are written by hand, so that
 * malformed, truncated, late and missing input can be produced at will. RawPeer opens the
 * connection; the tests then read off the client's 16-byte preamble, which leaves later reads at a
 * frame boundary, and answer with bytes of their own. Broken protocol input must end in
 * STATE_CLOSED with the error flag, a vanished or silent peer in STATE_LOST.
 */
#include "TransportTestSupport.h"

#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace TolvikTest;
using Tolvik::TransportManager;
namespace Wire = Tolvik::Wire;

namespace {

// A client transport against a hand-driven socket on the server side.
struct RawPeer {
    RawPeer()
    {
        client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
        client->init(listener.url());
        socket.reset(listener.accept());
    }
    // After a timed-out wait read() returns what has come, so the result can be shorter than size.
    QByteArray readExactly(int size)
    {
        waitFor([&] { return socket->bytesAvailable() >= size; });
        return socket->read(size);
    }
    void write(const QByteArray& bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
    Listener listener;
    std::shared_ptr<Tolvik::TransportManagerTCP> client;
    std::unique_ptr<QTcpSocket> socket;
};

// The header takes 8 bytes, so frame("tick", 1, true) is 12 bytes long.
QByteArray frame(const QByteArray& payload, uint8_t channel, bool end)
{
    return Wire::frameHeader(uint32_t(payload.size()), channel, end) + payload;
}

} // namespace

TEST(TransportRawPeer, FirstWriteIsThePreambleBeforeAnyAnswer)
{
    RawPeer peer;
    const QByteArray first = peer.readExactly(16);
    EXPECT_EQ(first, Wire::preamble());
    EXPECT_TRUE(first.startsWith("tolvik"));
    EXPECT_EQ(peer.client->state(), TransportManager::STATE_HANDSHAKE);
    peer.write(Wire::preamble());
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_CONNECTED; }));
}

struct BadInput {
    const char* name;
    QByteArray bytes;
    const char* errorPart;
};

class TransportProtocolFailure : public ::testing::TestWithParam<BadInput>
{
};

TEST_P(TransportProtocolFailure, ClosesWithTheFlagSet)
{
    RawPeer peer;
    StateLog states(*peer.client);
    peer.readExactly(16);
    peer.write(GetParam().bytes);
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_TRUE(peer.client->protocolError());
    EXPECT_TRUE(peer.client->errorString().contains(QLatin1String(GetParam().errorPart)))
        << qPrintable(peer.client->errorString());
    EXPECT_EQ(states.states.back(), TransportManager::STATE_CLOSED);
    EXPECT_EQ(std::count(states.states.begin(), states.states.end(), 5), 1);
}

// The refusal's length of 22 is 21 characters of text plus the NUL, which a plain C string
// conversion would drop. The oversized case sends no payload, so the header alone must be refused;
// the unknown channel comes with length 0, so that nothing but the channel is wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportProtocolFailure,
    ::testing::Values(BadInput{"WrongMagic", QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n"), "magic"},
                      BadInput{"Refusal", QByteArray("Error:TLS is required\0", 22), "Error:TLS is required"},
                      BadInput{"OversizedFrame", Wire::preamble() + Wire::frameHeader(70000, 1, true), "limit"},
                      BadInput{"UnknownChannel", Wire::preamble() + Wire::frameHeader(0, 12, true), "channel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportRawPeer, RefusalWithoutNulEndsWithTheTextAtEof)
{
    RawPeer peer;
    peer.readExactly(16);
    peer.write("Error:plain sync refused");
    // disconnectFromHost() sends pending bytes before closing, so the client sees the whole text
    // and then end of file in place of a NUL.
    peer.socket->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_TRUE(peer.client->protocolError());
    EXPECT_EQ(peer.client->errorString(), QStringLiteral("Error:plain sync refused"));
}

TEST(TransportRawPeer, PeerVanishingMidFrameIsLost)
{
    RawPeer peer;
    // Failures are recorded per address outside the transport, so one left by an earlier test
    // could make the later check pass for nothing.
    Tolvik::TransportManager::clearConnectionFailure(peer.client->peerAddress());
    Recorder received;
    peer.client->setAllReceivers(&received);
    peer.readExactly(16);
    // Announces 1000 bytes but sends 7, so the second bundle must not be delivered. Waiting for
    // "whole" before the abort keeps the reset from discarding it on the way.
    peer.write(Wire::preamble() + frame("whole", 1, true) + Wire::frameHeader(1000, 2, true) + "partial");
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 1; }));
    peer.socket->abort();
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_LOST; }));
    EXPECT_FALSE(peer.client->protocolError());
    EXPECT_TRUE(TransportManager::hasConnectionFailure(peer.client->peerAddress()));
    EXPECT_EQ(received.received.size(), 1u);
}

TEST(TransportRawPeer, SilentPeerTimesOut)
{
    RawPeer peer;
    peer.client->setPingParameters(0.05, 0.3);
    peer.readExactly(16);
    peer.write(Wire::preamble());
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_CONNECTED; }));
    // The client pings while it waits.
    const QByteArray ping = peer.readExactly(8 + 9);
    // Of the 17 bytes read, 8 are header and 9 payload: the type byte and an 8-byte value.
    EXPECT_EQ(ping.left(8), Wire::frameHeader(9, Wire::kControlChannel, true));
    EXPECT_EQ(uint8_t(ping[8]), Wire::CONTROL_PING);
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_LOST; }));
    EXPECT_EQ(peer.client->errorString(), QStringLiteral("Connection timed out"));
    EXPECT_TRUE(TransportManager::hasConnectionFailure(peer.client->peerAddress()));
}

// Input keeps the link up for as long as it comes, however many time-outs that spans; silence then ends it
// one time-out after the last input, not one after the first.
TEST(TransportRawPeer, TalkingPeerStaysUpAndTimesOutAfterItsLastInput)
{
    RawPeer peer;
    Recorder received;
    peer.client->setAllReceivers(&received);
    // Pings are 10 seconds apart, so none helps to keep the link up here; ten ticks 100 ms apart
    // last about 1 second, over three time-outs of 0.3.
    peer.client->setPingParameters(10.0, 0.3);
    peer.readExactly(16);
    peer.write(Wire::preamble());
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_CONNECTED; }));
    for (int i = 0; i < 10; ++i) {
        peer.write(frame("tick", 1, true));
        waitFor([] { return false; }, std::chrono::milliseconds(100));
        ASSERT_EQ(peer.client->state(), TransportManager::STATE_CONNECTED) << "lost after " << i + 1 << " ticks";
    }
    EXPECT_EQ(received.received.size(), 10u);
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(waitFor([&] { return peer.client->state() == TransportManager::STATE_LOST; }));
    EXPECT_EQ(peer.client->errorString(), QStringLiteral("Connection timed out"));
    // The last tick left about 100 ms before the timer started, so some 200 ms of the 300 remain;
    // 150 leaves slack.
    EXPECT_GE(quiet.elapsed(), 150) << "the time-out counts from the last input";
    EXPECT_LT(quiet.elapsed(), 5000);
}

TEST(TransportRawPeer, AnswersPingWithShiftedClock)
{
    RawPeer peer;
    const Ferrow::TimeStamp shift = Ferrow::TimeStamp::fromSecondsI(3600);
    peer.client->setClockShiftOffset(shift);
    peer.readExactly(16);
    peer.write(Wire::preamble() + frame(Wire::pingPayload(1234), Wire::kControlChannel, true));
    const QByteArray pong = peer.readExactly(8 + 17);
    ASSERT_EQ(uint8_t(pong[8]), Wire::CONTROL_PONG);
    // The echoed value starts at offset 9, after 8 header bytes and the type byte, and the
    // responder's clock 8 bytes later; memcpy avoids reading an int64_t at an unaligned address.
    int64_t echoed = 0, responder = 0;
    memcpy(&echoed, pong.constData() + 9, 8);
    memcpy(&responder, pong.constData() + 17, 8);
    EXPECT_EQ(echoed, 1234);
    const int64_t expected = (Ferrow::TimeStamp::currentTime() + shift).raw();
    // Without the shift the value would be 3600 seconds off, far beyond the one second allowed
    // here.
    EXPECT_NEAR(double(responder), double(expected), double(Ferrow::TimeStamp::kUnitsPerSecond));
}

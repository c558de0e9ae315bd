// The server side of a link on an accepted socket served on its bare descriptor, against real peers on
// 127.0.0.1: a client transport, or a raw socket that ends its side in a chosen way.
#include "TransportTestSupport.h"

#include "tolvik/AcceptedSocket.h"
#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TolvikTest;
using Tolvik::AcceptedSocket;
using Tolvik::TransportManager;
namespace Wire = Tolvik::Wire;

namespace {

// A non-blocking listener on 127.0.0.1 whose connections are taken as bare descriptors.
struct RawListener {
    RawListener()
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(descriptor, 8);
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RawListener() { ::close(descriptor); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    QUrl url() const { return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)); }
    // The next connection, once a client has made it (the caller's events run meanwhile).
    int accept()
    {
        int accepted = -1;
        waitFor([&] { return (accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; });
        return accepted;
    }
    int descriptor;
    uint16_t port = 0;
};

// The server transport on an accepted socket: a long ping time-out, so that an end it sees comes from the socket.
std::shared_ptr<Tolvik::TransportManagerTCP> serverOn(int descriptor)
{
    auto server = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
    server->setPingParameters(60, 120);
    server->init(new AcceptedSocket(descriptor));
    return server;
}

// A client transport against a server transport on an accepted socket.
struct AcceptedPair {
    AcceptedPair()
    {
        client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
        client->setPingParameters(60, 120);
        client->init(listener.url());
        server = serverOn(listener.accept());
    }
    bool connect()
    {
        return waitFor([this] { return client->state() == 3 && server->state() == 3; });
    }
    AcceptedSocket& serverSocket() const { return *qobject_cast<AcceptedSocket*>(server->device()); }
    RawListener listener;
    std::shared_ptr<Tolvik::TransportManagerTCP> client;
    std::shared_ptr<Tolvik::TransportManagerTCP> server;
};

// A client written by hand on a blocking socket: it sends the given bytes, then ends its side.
struct RawClient {
    explicit RawClient(uint16_t port)
    {
        descriptor = connectToLoopback(port);
        connected = descriptor >= 0;
    }
    ~RawClient()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    void send(const QByteArray& bytes) const { ::send(descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    // A reset: the close of a socket that lingers for no time.
    void reset()
    {
        const linger now{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(std::exchange(descriptor, -1));
    }
    void closeWriting() const { ::shutdown(descriptor, SHUT_WR); }
    void close() { ::close(std::exchange(descriptor, -1)); }
    int descriptor;
    bool connected = false;
};

QByteArray frame(const QByteArray& payload, uint8_t channel, bool end)
{
    return Wire::frameHeader(uint32_t(payload.size()), channel, end) + payload;
}

} // namespace

TEST(AcceptedSocket, CarriesBundlesBothWaysAndKnowsItsPeer)
{
    AcceptedPair pair;
    ASSERT_TRUE(pair.connect());
    EXPECT_EQ(pair.server->peerAddress(), "127.0.0.1");
    EXPECT_EQ(pair.serverSocket().peerAddress().toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(pair.serverSocket().peerPort(), qobject_cast<QTcpSocket*>(pair.client->device())->localPort());
    Recorder atServer;
    Recorder atClient;
    pair.server->setAllReceivers(&atServer);
    pair.client->setAllReceivers(&atClient);
    const QByteArray large = pattern(3 << 20, 'a');
    pair.client->send(1, "small");
    pair.client->send(2, large);
    pair.server->send(3, large);
    pair.server->send(4, "answer");
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 2 && atClient.received.size() == 2; }));
    EXPECT_EQ(atServer.on(1), std::vector<QByteArray>{"small"});
    EXPECT_EQ(atServer.on(2), std::vector<QByteArray>{large});
    EXPECT_EQ(atClient.on(3), std::vector<QByteArray>{large});
    EXPECT_EQ(atClient.on(4), std::vector<QByteArray>{"answer"});
}

struct PeerEnd {
    const char* name;
    QByteArray after; // sent after the preamble and a whole bundle, before the end
    bool reset;       // a reset, else the peer's FIN
    int state;
    bool protocolError;
    const char* error;
};

class AcceptedSocketPeerEnd : public ::testing::TestWithParam<PeerEnd>
{
};

// However the peer ends, the server sees it at once (no ping time-out runs), with what arrived before it.
TEST_P(AcceptedSocketPeerEnd, IsSeenAtOnceAfterWhatCameBefore)
{
    const PeerEnd& end = GetParam();
    RawListener listener;
    RawClient peer(listener.port);
    ASSERT_TRUE(peer.connected);
    const auto server = serverOn(listener.accept());
    Recorder received;
    server->setAllReceivers(&received);
    peer.send(Wire::preamble() + frame("whole", 1, true));
    ASSERT_TRUE(waitFor([&] { return received.received.size() == 1; }));
    peer.send(end.after);
    if (end.reset)
        peer.reset();
    else
        peer.closeWriting();
    ASSERT_TRUE(waitFor([&] { return server->state() == end.state; }, std::chrono::seconds(10)))
        << server->state();
    EXPECT_EQ(server->protocolError(), end.protocolError);
    EXPECT_TRUE(server->errorString().contains(QLatin1String(end.error))) << qPrintable(server->errorString());
    EXPECT_EQ(received.on(1), std::vector<QByteArray>{"whole"});
    EXPECT_EQ(server->device(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedSocketPeerEnd,
    ::testing::Values(
        PeerEnd{"Fin", QByteArray(), false, TransportManager::STATE_LOST, false, "The remote host closed the connection"},
        PeerEnd{"FinMidFrame", Wire::frameHeader(1000, 2, true) + "partial", false, TransportManager::STATE_LOST, false,
                "The remote host closed the connection"},
        PeerEnd{"Reset", QByteArray(), true, TransportManager::STATE_LOST, false, "The remote host closed the connection"},
        PeerEnd{"ResetMidFrame", Wire::frameHeader(1000, 2, true) + "partial", true, TransportManager::STATE_LOST, false,
                "The remote host closed the connection"},
        PeerEnd{"CloseFrameThenFin", frame(Wire::closePayload(Wire::CLOSE_NORMAL, QStringLiteral("bye")), Wire::kControlChannel, true),
                false, TransportManager::STATE_CLOSED, false, "bye"},
        PeerEnd{"BadFrameThenFin", Wire::frameHeader(0, 12, true), false, TransportManager::STATE_CLOSED, true,
                "channel"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FullSocket {
    const char* name;
    bool closeWhileFull; // the server closes while the kernel holds back its writes
};

class AcceptedSocketFull : public ::testing::TestWithParam<FullSocket>
{
};

// A peer that stops reading fills the kernel's buffers: the rest waits at the server, in order, and goes out
// once the peer reads again; a close meanwhile still delivers everything, then the CLOSE.
TEST_P(AcceptedSocketFull, WritesWaitAndGoOutWhenThePeerReads)
{
    AcceptedPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder atClient;
    pair.client->setAllReceivers(&atClient);
    pair.client->setReadingPaused(true);
    std::vector<QByteArray> sent;
    for (int i = 0; i < 16; ++i)
        sent.push_back(pattern(1 << 20, char('a' + i)));
    for (const QByteArray& bundle : sent)
        pair.server->send(5, bundle);
    ASSERT_TRUE(waitFor([&] { return pair.serverSocket().bytesToWrite() > 0; }));
    EXPECT_LT(atClient.received.size(), sent.size());
    if (GetParam().closeWhileFull)
        pair.server->close();
    pair.client->setReadingPaused(false);
    ASSERT_TRUE(waitFor([&] { return atClient.received.size() == sent.size(); }));
    EXPECT_EQ(atClient.on(5), sent);
    if (GetParam().closeWhileFull) {
        ASSERT_TRUE(waitFor([&] { return pair.client->state() == TransportManager::STATE_CLOSED; }));
        EXPECT_FALSE(pair.client->protocolError());
    } else {
        ASSERT_TRUE(waitFor([&] { return pair.server->bytesInWriteStream(5) == 0 && pair.serverSocket().bytesToWrite() == 0; }));
        pair.server->send(6, "after");
        ASSERT_TRUE(waitFor([&] { return atClient.on(6).size() == 1; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedSocketFull,
                         ::testing::Values(FullSocket{"DrainsWhenRead", false}, FullSocket{"ClosesOnceWritten", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the server does not read, what the peer sends waits in the kernel (the socket keeps none of it), and
// arrives whole once reading resumes.
TEST(AcceptedSocket, APausedReaderLeavesTheInputInTheKernel)
{
    AcceptedPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder atServer;
    pair.server->setAllReceivers(&atServer);
    pair.server->setReadingPaused(true);
    const QByteArray bundle = pattern(4 << 20, 'p');
    pair.client->send(2, bundle);
    ASSERT_TRUE(waitFor([&] { return pair.serverSocket().bytesAvailable() >= (64 << 10); }));
    EXPECT_TRUE(atServer.received.empty());
    pair.server->setReadingPaused(false);
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 1; }));
    EXPECT_EQ(atServer.on(2), std::vector<QByteArray>{bundle});
}

// What a link holds of its input between reads: only the bytes of an unfinished frame. The room a read
// takes is the device's own block or shared by the links of a thread, so that many links each sent much
// stay small afterwards, and a frame that arrives across reads is still assembled while other links read
// in between, or read inside its own delivery.
#include "TransportTestSupport.h"

#include "support/SanitizedBuild.h"

#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/WireFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace TolvikTest;
using Tolvik::TransportManager;
namespace Wire = Tolvik::Wire;

namespace {

using TestSupport::kSanitizedAllocator;

QByteArray frame(const QByteArray& payload, uint8_t channel, bool end)
{
    return Wire::frameHeader(uint32_t(payload.size()), channel, end) + payload;
}

// Bytes the C allocator has handed out and not been given back.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// A peer on a plain descriptor, which takes no memory of this process for what it sends.
class RawPeer
{
public:
    explicit RawPeer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // Sends everything, running the event loop while the kernel's buffer is full.
    bool sendAll(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                at += n;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

struct Link {
    std::unique_ptr<RawPeer> peer;
    std::shared_ptr<Tolvik::TransportManagerTCP> transport;
    Recorder recorder;
};

// A link on a scripted device, whose input the test hands over piece by piece.
struct DeviceLink {
    explicit DeviceLink(const char* name)
        : transport(std::make_shared<Tolvik::TransportManagerQIODevice>(name, true))
        , device(new InputDevice)
    {
        transport->setDevice(device);
        transport->setReceiver(2, &recorder);
        transport->startHandShake();
    }
    ~DeviceLink() { transport->setReceiver(2, nullptr); }
    void supply(const QByteArray& bytes)
    {
        device->supply(bytes);
        emit device->readyRead();
    }
    std::shared_ptr<Tolvik::TransportManagerQIODevice> transport;
    InputDevice* device; // owned by the transport
    Recorder recorder;
};

// Small bundles on stream 2, more of them together than one read takes: they pass through the read room.
QByteArray smallBundles(int count, char seed, std::vector<QByteArray>& sent)
{
    QByteArray out;
    for (int b = 0; b < count; ++b) {
        sent.push_back(pattern(100, char(seed + b)));
        out += frame(sent.back(), 2, true);
    }
    return out;
}

} // namespace

// Thirty-two links each read a quarter of a MiB of PONGs and then a bundle: what the links hold together
// afterwards, sockets included, stays far below a read room per link.
TEST(TransportLinkMemory, ManyLinksThatEachReadMuchStaySmallAfterwards)
{
    if (kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps its own account of the heap";
    constexpr int kLinks = 32;
    constexpr qint64 kPerLinkBound = 64 * 1024;
    QByteArray pongs;
    while (pongs.size() < 250 * 1000)
        pongs += frame(Wire::pongPayload(pongs.size(), 1), Wire::kControlChannel, true);
    Listener listener;
    const qint64 before = heapInUse();
    {
        std::vector<std::unique_ptr<Link>> links;
        for (int i = 0; i < kLinks; ++i) {
            auto link = std::make_unique<Link>();
            link->peer = std::make_unique<RawPeer>(listener.server.serverPort());
            ASSERT_TRUE(link->peer->connected());
            link->transport = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
            link->transport->init(listener.accept());
            link->transport->setAllReceivers(&link->recorder);
            links.push_back(std::move(link));
        }
        for (const auto& link : links)
            ASSERT_TRUE(link->peer->sendAll(Wire::preamble() + pongs + frame("done", 1, true)));
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(links.begin(), links.end(), [](const auto& link) {
                return link->recorder.received.size() == 1 && link->transport->device()->bytesAvailable() == 0;
            });
        }));
        for (const auto& link : links)
            EXPECT_EQ(link->transport->state(), TransportManager::STATE_CONNECTED);
        const qint64 perLink = (heapInUse() - before) / kLinks;
        std::printf("heap per link after its input: %lld bytes\n", static_cast<long long>(perLink));
        EXPECT_LT(perLink, kPerLinkBound);
        for (const auto& link : links)
            link->transport->setAllReceivers(nullptr);
    }
}

struct SplitFrame {
    const char* name;
    int payloadSize;
    int firstPart;
};

class TransportSplitFrame : public ::testing::TestWithParam<SplitFrame>
{
};

// A frame whose first part came in one read and the rest in a later one is whole, though another link of
// the thread read hundreds of KiB between the two reads.
TEST_P(TransportSplitFrame, IsAssembledThoughAnotherLinkReadInBetween)
{
    const SplitFrame& split = GetParam();
    DeviceLink a("a");
    DeviceLink b("b");
    const QByteArray payload = pattern(split.payloadSize, 'a');
    const QByteArray whole = frame(payload, 2, true);
    a.supply(Wire::preamble() + whole.left(Wire::kHeaderSize + split.firstPart));
    ASSERT_EQ(a.device->bytesAvailable(), 0);
    std::vector<QByteArray> sentToB;
    b.supply(Wire::preamble() + smallBundles(3000, 'z', sentToB));
    ASSERT_TRUE(waitFor([&] { return b.recorder.received.size() == sentToB.size(); }));
    EXPECT_EQ(b.recorder.on(2), sentToB);
    EXPECT_TRUE(a.recorder.received.empty());

    a.supply(whole.mid(Wire::kHeaderSize + split.firstPart));
    ASSERT_TRUE(waitFor([&] { return a.recorder.received.size() == 1; }));
    EXPECT_EQ(a.recorder.on(2), std::vector<QByteArray>{payload});
    EXPECT_EQ(a.transport->state(), TransportManager::STATE_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportSplitFrame,
                         ::testing::Values(SplitFrame{"WithinItsPayload", 1000, 400}, SplitFrame{"WithinItsHeader", 1000, -3},
                                           SplitFrame{"LargeFrame", int(Wire::kMaxFragment), 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A delivery that makes a second link of the thread read, while the first link's read still parses its
// input from the shared room, leaves the first link's further bundles intact.
TEST(TransportLinkMemory, AReadInsideAnotherLinksDeliveryLeavesThatLinksInputIntact)
{
    DeviceLink a("a");
    DeviceLink b("b");
    std::vector<QByteArray> sentToA;
    std::vector<QByteArray> sentToB;
    const QByteArray inputA = Wire::preamble() + smallBundles(3000, 'a', sentToA);
    const QByteArray inputB = Wire::preamble() + smallBundles(3000, 'q', sentToB);
    a.recorder.hook = [&](int, const QByteArray&) {
        if (a.recorder.received.size() == 1)
            b.supply(inputB);
    };
    a.supply(inputA);
    ASSERT_FALSE(b.recorder.received.empty());
    ASSERT_TRUE(waitFor([&] {
        return a.recorder.received.size() == sentToA.size() && b.recorder.received.size() == sentToB.size();
    }));
    EXPECT_EQ(a.recorder.on(2), sentToA);
    EXPECT_EQ(b.recorder.on(2), sentToB);
    EXPECT_EQ(a.transport->state(), TransportManager::STATE_CONNECTED);
}

namespace {

constexpr int kUsedStreams[] = {0, 2, 6, 8, 9, 10};

// A bundle on each stream the server uses, told apart by the round and the stream.
void sendOnEveryStream(Tolvik::TransportManager& transport, int round)
{
    for (const int stream : kUsedStreams)
        transport.send(stream, pattern(64, char('a' + round + stream)));
}

bool receivedRounds(const Recorder& recorder, int rounds)
{
    for (const int stream : kUsedStreams) {
        std::vector<QByteArray> expected;
        for (int round = 0; round < rounds; ++round)
            expected.push_back(pattern(64, char('a' + round + stream)));
        if (recorder.on(stream) != expected)
            return false;
    }
    return true;
}

} // namespace

// Links that sent on every stream and then stayed idle for a ping period give back their stream queues and
// the room the queues kept, and carry the next bundles on every stream in order as before.
TEST(TransportLinkMemory, LinksIdleForAPingPeriodGiveBackTheirStreamQueues)
{
    if (kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps its own account of the heap";
    constexpr int kLinks = 64;
    // The queues' block alone is larger: eleven queues of 24 bytes.
    constexpr qint64 kGivenBackPerLink = 200;
    std::vector<std::unique_ptr<TcpPair>> pairs;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < kLinks; ++i) {
        pairs.push_back(std::make_unique<TcpPair>());
        ASSERT_TRUE(pairs.back()->connect());
        recorders.push_back(std::make_unique<Recorder>());
        pairs.back()->client->setAllReceivers(recorders.back().get());
        // No ping until the test asks for one.
        pairs.back()->server->setPingParameters(600, 1200);
    }
    for (auto& pair : pairs)
        sendOnEveryStream(*pair->server, 0);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(recorders.begin(), recorders.end(), [](const auto& r) { return receivedRounds(*r, 1); });
    }));
    const qint64 sent = heapInUse();
    for (auto& pair : pairs)
        pair->server->setPingParameters(0.02, 1200);
    const auto givenBack = [&] { return (sent - heapInUse()) / kLinks; };
    EXPECT_TRUE(waitFor([&] { return givenBack() >= kGivenBackPerLink; }, std::chrono::seconds(5)));
    std::printf("heap given back per idle link: %lld bytes\n", static_cast<long long>(givenBack()));
    for (auto& pair : pairs)
        pair->server->setPingParameters(600, 1200);

    for (auto& pair : pairs)
        sendOnEveryStream(*pair->server, 1);
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(recorders.begin(), recorders.end(), [](const auto& r) { return receivedRounds(*r, 2); });
    }));
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i]->server->state(), TransportManager::STATE_CONNECTED);
        pairs[i]->client->setAllReceivers(nullptr);
    }
}

// Pings while a peer that does not read keeps the bundles queued give back nothing of what is queued: every
// byte arrives, in order, once the peer reads again.
TEST(TransportLinkMemory, PingsWhileBundlesWaitKeepEveryQueuedBundle)
{
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    Recorder recorder;
    pair.client->setAllReceivers(&recorder);
    pair.client->setReadingPaused(true);
    pair.server->setPingParameters(0.02, 1200);
    pair.client->setPingParameters(600, 1200);
    std::vector<QByteArray> sent;
    // More than the kernel's buffers and the device take: the rest stays in the stream queue.
    for (int i = 0; i < 32; ++i) {
        sent.push_back(pattern(1 << 20, char(i)));
        pair.server->send(2, sent.back());
    }
    // Ten ping periods pass with the bundles queued.
    QElapsedTimer queued;
    queued.start();
    waitFor([&] { return queued.elapsed() >= 200; });
    EXPECT_GT(pair.server->bytesInWriteStream(2), 0);
    pair.client->setReadingPaused(false);
    ASSERT_TRUE(waitFor([&] { return recorder.on(2).size() == sent.size(); }));
    EXPECT_EQ(recorder.on(2), sent);
    EXPECT_EQ(pair.server->bytesInWriteStream(2), 0);
    EXPECT_EQ(pair.server->state(), TransportManager::STATE_CONNECTED);
    pair.client->setAllReceivers(nullptr);
}

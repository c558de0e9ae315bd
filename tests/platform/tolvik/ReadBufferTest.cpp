// A peer that sends without end over real TCP: what the server side's socket holds of its input stays
// within a bound while the input is taken in passes, whatever the peer sends.
#include "TransportTestSupport.h"

#include "tolvik/WireFormat.h"

#include <QAbstractSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace TolvikTest;
using Tolvik::TransportManager;
namespace Wire = Tolvik::Wire;

namespace {

// Writes the preamble and then the frames over and over from its own thread, blocking as TCP makes it
// wait, and reads away whatever comes back; stops after `total` bytes or when told.
class Flood
{
public:
    Flood(quint16 port, QByteArray frames, qint64 total)
        : m_frames(std::move(frames))
        , m_total(total)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Sending starts only once the receiving transport holds the socket: what the socket read before
    // then would not be bounded by the transport.
    void start()
    {
        if (m_connected && !m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    ~Flood()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    bool done() const { return m_done; }
    qint64 sent() const { return m_sent; }

private:
    void run()
    {
        char sink[64 * 1024];
        QByteArray preamble = Wire::preamble();
        bool ok = writeAll(preamble.constData(), preamble.size());
        while (ok && !m_stop && m_sent < m_total) {
            ok = writeAll(m_frames.constData(), m_frames.size());
            while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        m_done = true;
    }
    bool writeAll(const char* data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
            m_sent += n;
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_frames;
    qint64 m_total;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

QByteArray frame(const QByteArray& payload, uint8_t channel, bool end)
{
    return Wire::frameHeader(uint32_t(payload.size()), channel, end) + payload;
}

} // namespace

// Whole bundles of the largest fragment, and PINGs that each want an answer: either way the socket never
// holds more than a MiB of what arrived, while every bundle reaches the receiver.
TEST(TransportReadBuffer, AFloodingPeersInputIsHeldInTheSocketOnlyUpToABound)
{
    constexpr qint64 kBound = 1 << 20;
    struct Case {
        const char* name;
        QByteArray frames;
        qint64 total;
    };
    QByteArray bundles;
    for (int b = 0; b < 16; ++b)
        bundles += frame(pattern(int(Wire::kMaxFragment), char(b)), 2, true);
    QByteArray pings;
    for (int p = 0; p < 4096; ++p)
        pings += frame(Wire::pingPayload(p), Wire::kControlChannel, true);
    const Case cases[] = {
        {"bundles", bundles, qint64(256) << 20},
        {"pings", pings, qint64(32) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        Flood flood(listener.server.serverPort(), c.frames, c.total);
        ASSERT_TRUE(flood.connected());
        QTcpSocket* socket = listener.accept();
        ASSERT_TRUE(socket);
        // Connected ahead of the transport, so that it sees the socket as it is right after each read from
        // the kernel, before any of it is taken.
        qint64 mostHeld = 0;
        QObject::connect(socket, &QIODevice::readyRead, socket,
                         [&] { mostHeld = std::max(mostHeld, socket->bytesAvailable()); });
        auto server = std::make_shared<Tolvik::TransportManagerTCP>("flooded", true);
        server->setPingParameters(0, 0);
        Recorder recorder;
        qint64 received = 0;
        bool inOrder = true;
        recorder.hook = [&](int, const QByteArray& bundle) {
            mostHeld = std::max(mostHeld, socket->bytesAvailable());
            inOrder = inOrder && bundle == bundles.mid(int(received % 16) * (8 + int(Wire::kMaxFragment)) + 8,
                                                       int(Wire::kMaxFragment));
            ++received;
            recorder.received.clear();
        };
        server->setReceiver(2, &recorder);
        server->init(socket);
        flood.start();
        ASSERT_TRUE(waitFor([&] { return flood.done(); }, std::chrono::seconds(120)));
        EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);
        EXPECT_GE(flood.sent(), c.total);
        EXPECT_GT(mostHeld, 0);
        EXPECT_LE(mostHeld, kBound);
        EXPECT_TRUE(inOrder);
        if (&c == &cases[0]) {
            EXPECT_TRUE(waitFor([&] { return received * (8 + qint64(Wire::kMaxFragment)) + 16 >= flood.sent(); }));
        }
        server->setReceiver(2, nullptr);
        server->close();
    }
}

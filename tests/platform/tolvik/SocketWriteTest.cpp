// The server side's writes to a plain TCP socket against a peer on a raw socket that reads when it chooses:
// what the kernel takes only in part continues from the right byte, and a peer that stops reading leaves the
// data held without the event loop spinning.
#include "TransportTestSupport.h"

#include "tolvik/WireFormat.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace TolvikTest;
using Tolvik::TransportManager;
namespace Wire = Tolvik::Wire;

namespace {

// A client on a raw socket with small kernel buffers; its thread reads the server's bytes once told to.
class SlowReader
{
public:
    SlowReader(quint16 port, qint64 expected)
        : m_expected(expected)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const QByteArray preamble = Wire::preamble();
        m_connected = m_connected && ::send(m_fd, preamble.constData(), size_t(preamble.size()), MSG_NOSIGNAL) == 16;
    }
    ~SlowReader()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    void startReading() { m_thread = std::thread([this] { run(); }); }
    bool done() const { return m_done; }
    // Valid once done.
    const QByteArray& received() const { return m_received; }

private:
    void run()
    {
        // Odd-sized reads, so that no read boundary falls where a write of the server's ended.
        char buffer[1009];
        while (m_received.size() < m_expected) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_received.append(buffer, int(n));
        }
        m_done = true;
    }

    int m_fd = -1;
    bool m_connected = false;
    const qint64 m_expected;
    QByteArray m_received;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The bytes the server sends for these bundles on one stream: its preamble, then each bundle in fragments.
QByteArray wireBytes(const std::vector<QByteArray>& bundles, uint8_t stream)
{
    QByteArray out = Wire::preamble();
    for (const QByteArray& bundle : bundles) {
        qsizetype offset = 0;
        do {
            const qsizetype size = std::min<qsizetype>(bundle.size() - offset, Wire::kMaxFragment);
            out += Wire::frameHeader(uint32_t(size), stream, offset + size == bundle.size());
            out += bundle.mid(int(offset), int(size));
            offset += size;
        } while (offset < bundle.size());
    }
    return out;
}

// A server transport on the accepted socket, its kernel send buffer made small, without PINGs.
std::shared_ptr<Tolvik::TransportManagerTCP> smallBufferedServer(QTcpSocket* socket)
{
    const int small = 4096;
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto server = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
    server->setPingParameters(0, 0);
    server->init(socket);
    return server;
}

std::chrono::microseconds threadCpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Runs this thread's event loop, waiting for events, for the given time; returns the CPU time it took.
std::chrono::microseconds cpuWhileIdle(std::chrono::milliseconds span)
{
    const std::chrono::microseconds before = threadCpuTime();
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
    return threadCpuTime() - before;
}

} // namespace

// Bundles of sizes about the fragment size and far beyond what a 4 KiB kernel buffer takes at once: every
// write is taken in part, and the peer still reads exactly the frames of the bundles in order.
TEST(TransportSocketWrite, WritesTheKernelTakesInPartContinueFromTheRightByte)
{
    Listener listener;
    const std::vector<QByteArray> bundles{pattern(1, 1),          QByteArray(),         pattern(65535, 2),
                                          pattern(65536, 3),      pattern(65537, 4),    pattern(300001, 5),
                                          pattern(3 << 20, 6),    pattern(7, 7)};
    const QByteArray expected = wireBytes(bundles, 2);
    SlowReader peer(listener.server.serverPort(), expected.size());
    ASSERT_TRUE(peer.connected());
    auto server = smallBufferedServer(listener.accept());
    ASSERT_TRUE(waitFor([&] { return server->state() == TransportManager::STATE_CONNECTED; }));
    for (const QByteArray& bundle : bundles)
        server->send(2, bundle);
    peer.startReading();
    ASSERT_TRUE(waitFor([&] { return peer.done(); }, std::chrono::seconds(60)));
    ASSERT_EQ(peer.received().size(), expected.size());
    EXPECT_TRUE(peer.received() == expected);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);
}

// While the peer reads nothing, the data waits (in the transport and the kernel) and the loop sleeps; once
// the peer has read everything, nothing waits and the loop sleeps again (a write notifier left on would wake
// it for ever on the writable socket). A spinning loop takes about all of each span's CPU time.
TEST(TransportSocketWrite, APeerThatStopsReadingHoldsTheDataWithoutSpinning)
{
    using namespace std::chrono_literals;
    Listener listener;
    std::vector<QByteArray> bundles;
    for (int i = 0; i < 8; ++i)
        bundles.push_back(pattern(1 << 20, char(i)));
    const QByteArray expected = wireBytes(bundles, 2);
    SlowReader peer(listener.server.serverPort(), expected.size());
    ASSERT_TRUE(peer.connected());
    auto server = smallBufferedServer(listener.accept());
    ASSERT_TRUE(waitFor([&] { return server->state() == TransportManager::STATE_CONNECTED; }));
    for (const QByteArray& bundle : bundles)
        server->send(2, bundle);

    EXPECT_LT(cpuWhileIdle(1000ms), 100ms);
    EXPECT_GT(server->bytesInWriteStream(2), 0);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);

    peer.startReading();
    ASSERT_TRUE(waitFor([&] { return peer.done(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(peer.received() == expected);
    EXPECT_EQ(server->bytesInWriteStream(2), 0);
    EXPECT_LT(cpuWhileIdle(1000ms), 100ms);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);
}

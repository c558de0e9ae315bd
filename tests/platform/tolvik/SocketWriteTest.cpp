// The server side's writes to a plain TCP socket against a peer on a raw socket that reads when it chooses:
// what the kernel takes only in part continues from the right byte, and a peer that stops reading leaves the
// data held without the event loop spinning.
#include "TransportTestSupport.h"

#include "tolvik/WireFormat.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Counts the wake-ups of every write notifier serving a socket (the transport's and Qt's own, which the
// socket's engine makes on demand) and the passes of this thread's event loop that waited for events.
class WakeUps
{
public:
    explicit WakeUps(QTcpSocket* socket)
        : m_socket(socket)
    {
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &m_context,
                         [this] { ++m_passes; });
    }
    // Picks up notifiers made since; call before each span that counts.
    void watch()
    {
        for (QSocketNotifier* notifier : m_socket->findChildren<QSocketNotifier*>()) {
            if (notifier->type() != QSocketNotifier::Write
                || std::find(m_watched.begin(), m_watched.end(), notifier) != m_watched.end())
                continue;
            m_watched.emplace_back(notifier);
            QObject::connect(notifier, &QSocketNotifier::activated, &m_context, [this] { ++m_writeWakeUps; });
        }
    }
    bool anyEnabled() const
    {
        return std::any_of(m_watched.begin(), m_watched.end(),
                           [](const QPointer<QSocketNotifier>& n) { return n && n->isEnabled(); });
    }
    int writeWakeUps() const { return m_writeWakeUps; }
    int passes() const { return m_passes; }
    void reset() { m_writeWakeUps = m_passes = 0; }

private:
    QTcpSocket* m_socket;
    QObject m_context;
    std::vector<QPointer<QSocketNotifier>> m_watched;
    int m_writeWakeUps = 0;
    int m_passes = 0;
};

// The write notifiers under a socket (its own children and theirs).
int writeNotifiers(QTcpSocket* socket)
{
    int count = 0;
    for (QSocketNotifier* notifier : socket->findChildren<QSocketNotifier*>())
        count += notifier->type() == QSocketNotifier::Write;
    return count;
}

// Counts the objects made under a socket and its existing descendants while it lives, those deleted again
// included.
class ChildWatch : public QObject
{
public:
    explicit ChildWatch(QObject* root)
    {
        root->installEventFilter(this);
        for (QObject* child : root->findChildren<QObject*>())
            child->installEventFilter(this);
    }
    int added() const { return m_added; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_added += event->type() == QEvent::ChildAdded;
        return false;
    }

private:
    int m_added = 0;
};

// Runs this thread's event loop, waiting for events, until the given span has passed.
void idle(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Bundles of sizes about the fragment size and far beyond what a 4 KiB kernel buffer takes at once: every
// write is taken in part, and the peer still reads exactly the frames of the bundles in order. An idle link
// has no write notifier; the first wait makes the socket's one, which serves every later wait.
TEST(TransportSocketWrite, WritesTheKernelTakesInPartContinueFromTheRightByte)
{
    Listener listener;
    const std::vector<QByteArray> bundles{pattern(1, 1),          QByteArray(),         pattern(65535, 2),
                                          pattern(65536, 3),      pattern(65537, 4),    pattern(300001, 5),
                                          pattern(3 << 20, 6),    pattern(7, 7)};
    const QByteArray expected = wireBytes(bundles, 2);
    SlowReader peer(listener.server.serverPort(), expected.size());
    ASSERT_TRUE(peer.connected());
    QTcpSocket* socket = listener.accept();
    auto server = smallBufferedServer(socket);
    ASSERT_TRUE(waitFor([&] { return server->state() == TransportManager::STATE_CONNECTED; }));
    EXPECT_EQ(writeNotifiers(socket), 0);
    const ChildWatch children(socket);
    for (const QByteArray& bundle : bundles)
        server->send(2, bundle);
    peer.startReading();
    ASSERT_TRUE(waitFor([&] { return peer.done(); }, std::chrono::seconds(60)));
    ASSERT_EQ(peer.received().size(), expected.size());
    EXPECT_TRUE(peer.received() == expected);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(children.added(), 1);
    EXPECT_EQ(writeNotifiers(socket), 1);
}

// While the peer reads nothing, the data waits (in the transport and the kernel) and the loop sleeps: the
// full socket never wakes its write notifier. Once the peer has read everything, nothing waits, the notifier
// is off and the loop sleeps again (a notifier left on would wake it on every pass for the writable socket).
// The loop's passes while idle are its own span's timer and a few spurious ones; a spinning loop makes
// thousands.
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
    QTcpSocket* socket = listener.accept();
    auto server = smallBufferedServer(socket);
    WakeUps wakeUps(socket);
    ASSERT_TRUE(waitFor([&] { return server->state() == TransportManager::STATE_CONNECTED; }));
    for (const QByteArray& bundle : bundles)
        server->send(2, bundle);
    // Once the kernel holds all it takes, bytes wait and the notifier is on; the peer's kernel may still
    // acknowledge what it holds for a moment (a late acknowledgement frees send room once).
    wakeUps.watch();
    ASSERT_TRUE(waitFor([&] { return wakeUps.anyEnabled(); }));
    idle(100ms);
    wakeUps.reset();

    idle(500ms);
    EXPECT_LE(wakeUps.writeWakeUps(), 2);
    EXPECT_LT(wakeUps.passes(), 100);
    EXPECT_GT(server->bytesInWriteStream(2), 0);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);

    // The peer's reads make room: the notifier wakes the transport, which goes on writing.
    peer.startReading();
    ASSERT_TRUE(waitFor([&] { return peer.done(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(peer.received() == expected);
    EXPECT_EQ(server->bytesInWriteStream(2), 0);
    EXPECT_GT(wakeUps.writeWakeUps(), 0);
    wakeUps.watch();
    wakeUps.reset();

    EXPECT_FALSE(wakeUps.anyEnabled());
    idle(500ms);
    EXPECT_EQ(wakeUps.writeWakeUps(), 0);
    EXPECT_LT(wakeUps.passes(), 100);
    EXPECT_EQ(server->state(), TransportManager::STATE_CONNECTED);
}

/*
 * Sends real socket traffic from a loopback client through the reverse proxy to an echo server in
 * the sync server's place. A relaying test starts the echo server first, because its port goes
 * into the proxy's settings. Relayed bytes come back as an echo, so one read at the client checks
 * both directions. The GetReverseProxy lookups, keyed by the port the echo server sees, and the
 * recorded log lines show what the proxy knows about a connection. The recorder and the proxy
 * instance outlive a single test, so the fixture resets what tests change in them.
 */
#include "ProxyFixture.h"

#include "reverse_proxy/ReverseProxy.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace {

// The length is given because the last of the eight bytes is zero; built from the bare literal,
// the string would stop there and hold seven.
const std::string kMagic = std::string("tolvik\x03\x00", 8);

class ProxyRelay : public ::testing::Test
{
protected:
    // A "gone" line left by an earlier test would satisfy a later waitFor at once.
    void SetUp() override { LogRecorder::instance().clear(); }
    void TearDown() override
    {
        // The timeout sits in the shared instance, so the 200 ms one test sets would otherwise
        // also apply to the tests after it.
        Gantry::ReverseProxy::instance().setPeekTimeout(std::chrono::seconds(30));
        LogRecorder::instance().clear();
    }

    // Returns members without the enclosing braces. With port 5801 and no extras it ends in
    // "BreviaServerPort":5801; extras follow after one comma, so they must not start with their
    // own.
    std::string settings(uint16_t syncPort, const std::string& more = {}) const
    {
        return R"("BindAddress":"0.0.0.0","BreviaServerPort":)" + std::to_string(syncPort) +
            (more.empty() ? "" : "," + more);
    }
};

// How a client sends its first bytes.
struct SenderCase
{
    const char* name;
    std::string host;
    std::string localAddress;
    bool byteByByte;
    // The address the sync server must be told, which is the client's and not the proxy's.
    std::string expectedIp;
};

class ProxyRelaySenders : public ProxyRelay, public ::testing::WithParamInterface<SenderCase>
{
};

TEST_P(ProxyRelaySenders, SyncClientIsRelayedAndTheServerLearnsItsOwnAddress)
{
    const SenderCase& c = GetParam();
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    {
        TcpClient client(c.host, proxy.port(), c.localAddress);
        const std::string payload = kMagic + std::string(c.name) + std::string(5000, 'x');
        if (c.byteByByte) {
            // Twelve bytes are the eight of the magic plus "byte" from the case name, so the slow
            // part runs past the end of the head.
            for (char byte : payload.substr(0, 12)) {
                client.send(std::string(1, byte));
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // each byte in a segment of its own
            }
            client.send(payload.substr(12));
        } else {
            client.send(payload);
        }
        // The echo comes back through the relay, the peeked bytes first and unchanged.
        EXPECT_EQ(client.read(payload.size()), payload);
        ASSERT_TRUE(sync.waitForPeers(1));
        // This port is the proxy's end of the connection to the sync server and the key for the
        // lookups below.
        const EchoServer::Peer peer = sync.peers().at(0);
        // Registered before the connect: the server found the entry as it accepted the connection.
        EXPECT_EQ(peer.realIp, c.expectedIp);
        EXPECT_EQ(peer.firstBytes.substr(0, 8), kMagic);

        uint32_t rtt = 0;
        uint64_t rate = 0;
        // The lookups answer 1 while the entry exists and 0 once it is gone.
        EXPECT_EQ(GetReverseProxyTCPInfo(peer.port, &rtt, &rate), 1);
        int32_t unsent = -1;
        EXPECT_EQ(GetReverseProxyBufferedDataSize(peer.port, &unsent), 1);
        // The client has already read the whole echo, so nothing may still be waiting on the way
        // to it.
        EXPECT_EQ(unsent, 0);

        client.close();
        ASSERT_TRUE(LogRecorder::instance().waitFor("debug", "gone"));
        char buffer[64];
        size_t size = sizeof buffer;
        // Polled even after the log line, so the test does not rest on the two happening in one
        // order. The two lookups after it are asked once, since the entry is known to be gone by
        // then.
        EXPECT_TRUE(eventually([&] { return GetReverseProxyRealIp(peer.port, buffer, &size) == 0; }));
        EXPECT_EQ(GetReverseProxyTCPInfo(peer.port, &rtt, &rate), 0);
        EXPECT_EQ(GetReverseProxyBufferedDataSize(peer.port, &unsent), 0);
    }
    EXPECT_EQ(proxy.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, ProxyRelaySenders,
                         ::testing::Values(SenderCase{"whole", "127.0.0.1", "127.0.0.7", false, "127.0.0.7"},
                                           SenderCase{"byteByByte", "127.0.0.1", "127.0.0.9", true, "127.0.0.9"},
                                           SenderCase{"ipv6", "::1", "", false, "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyRelay, FewerThanEightBytesThenCloseIsLoggedAndClosed)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port(), "127.0.0.3");
    const std::string from = "127.0.0.3:" + std::to_string(client.localPort());
    client.send("tolvi");
    // Ends only the sending side; the client can still read and so notice the proxy closing.
    shutdown(client.fd(), SHUT_WR);
    EXPECT_TRUE(client.closedByPeer());
    // The two blanks after "Failed to" belong to the expected text.
    EXPECT_TRUE(LogRecorder::instance().waitFor("error", "Failed to  read 8 bytes of " + from + " connection, error "));
    EXPECT_TRUE(sync.peers().empty());
}

TEST_F(ProxyRelay, SevenBytesAndSilenceAreClosedAtTheDeadline)
{
    Gantry::ReverseProxy::instance().setPeekTimeout(std::chrono::milliseconds(200));
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port());
    // Six letters and one byte make seven, one short of a head. The client stays open, so only the
    // deadline can end the wait.
    client.send("tolvik\x01");
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(LogRecorder::instance().waitFor("error", "connection, error i/o timeout"));
}

TEST_F(ProxyRelay, TlsHelloWithoutAnyTlsConfigurationGetsTheRefusalInPlain)
{
    // No echo server runs here: the answer has to come from the proxy itself.
    RunningProxy proxy(settings(1));
    TcpClient client("127.0.0.1", proxy.port());
    client.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    // The refusal ends in a zero byte, added as a character because a string made from a literal
    // leaves its terminator out.
    const std::string expected = std::string("Error:This Brevia Haven server doesn't support SSL connections") + '\0';
    EXPECT_EQ(client.readToEnd(), expected);
    // Asked without waiting, so the line must be recorded before the client sees the end of the
    // connection.
    EXPECT_TRUE(LogRecorder::instance().contains("error", "Missing TLS config, can't serve TLS connection 127.0.0.1:"));
}

TEST_F(ProxyRelay, SyncServerDownClosesTheClientAndNamesItsAddress)
{
    uint16_t closedPort;
    {
        // The inner scope destroys the echo server before the proxy starts, leaving a port number
        // with no server behind it.
        EchoServer gone;
        closedPort = gone.port();
    }
    RunningProxy proxy(settings(closedPort));
    TcpClient client("127.0.0.1", proxy.port(), "127.0.0.4");
    const std::string from = "127.0.0.4:" + std::to_string(client.localPort());
    client.send(kMagic);
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(LogRecorder::instance().waitFor("error", "Can't proxy client " + from + " to brevia, error "));
}

// The peek waits for the whole head; the bytes after it pass one by one, each as it is sent.
TEST_F(ProxyRelay, SingleBytesAfterTheHeadAreRelayedAsTheyCome)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port());
    client.send(kMagic);
    // Reading the echoed head first shows that the relay is running. Below, each byte must return
    // before the next is sent, so a relay that gathered bytes would fail on "a".
    EXPECT_EQ(client.read(8), kMagic);
    for (const char byte : std::string("abc")) {
        client.send(std::string(1, byte));
        EXPECT_EQ(client.read(1), std::string(1, byte));
    }
}

TEST_F(ProxyRelay, SyncServerClosingEndsTheClientAndForgetsTheEntry)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port());
    client.send(kMagic);
    EXPECT_EQ(client.read(8), kMagic);
    ASSERT_TRUE(sync.waitForPeers(1));
    // Kept before closeAll, since the lookup at the end still needs it.
    const uint16_t port = sync.peers().at(0).port;
    sync.closeAll();
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(LogRecorder::instance().waitFor("debug", "gone"));
    char buffer[64];
    size_t size = sizeof buffer;
    EXPECT_TRUE(eventually([&] { return GetReverseProxyRealIp(port, buffer, &size) == 0; }));
}

// The entry goes before the proxy closes either socket: the closed port is free at once, and the sync
// server that sees the end, or a new relay on that port, must not meet the old client's address.
TEST_F(ProxyRelay, TheEntryIsGoneWhenTheSyncServerSeesTheEnd)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        TcpClient client("127.0.0.1", proxy.port());
        // Both rounds share one echo server, so each sends its own first bytes, by which
        // relayedPortOf tells the new peer from the earlier one.
        const std::string first = kMagic + (reset ? "reset" : "close");
        client.send(first);
        EXPECT_EQ(client.read(first.size()), first);
        const uint16_t port = relayedPortOf(sync, first);
        ASSERT_NE(port, 0);
        if (reset) {
            // Lingering switched on with zero seconds makes close send a reset instead of an
            // orderly end.
            const linger now{1, 0};
            ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        client.close();
        // registeredAtEnd has a meaning only once ended is set, so that is awaited first.
        ASSERT_TRUE(eventually([&] {
            for (const EchoServer::Peer& p : sync.peers())
                if (p.port == port)
                    return p.ended;
            return false;
        }));
        for (const EchoServer::Peer& p : sync.peers()) {
            if (p.port == port) {
                EXPECT_FALSE(p.registeredAtEnd);
            }
        }
    }
    EXPECT_EQ(proxy.stop(), 0);
}

TEST_F(ProxyRelay, ManyClientsAtOnceEachKeepTheirOwnStream)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
            // Each client sends its own letter, "a" to "p", so bytes crossing between streams
            // break the comparison.
            TcpClient client("127.0.0.1", proxy.port());
            const std::string payload = kMagic + std::string(200000, char('a' + i));
            // Sending and reading run side by side; with 200008 bytes echoed back, a client that
            // sent everything before reading could block on full buffers.
            std::thread writer([&] { client.send(payload); });
            if (client.read(payload.size()) == payload)
                ++good;
            writer.join();
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), 16);
}

// Megabytes both ways while the client holds back its reads: the relay's pipes fill, each direction
// waits for its socket, and every byte still arrives once and in order.
TEST_F(ProxyRelay, LargeStreamThroughFullBuffersArrivesIntact)
{
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port());
    std::string payload = kMagic;
    // The pattern repeats every 251 bytes, which is no power of two, so a lost or doubled block of
    // a usual buffer size shifts it and shows.
    for (size_t i = 0; payload.size() < 6 * 1024 * 1024; ++i)
        payload.push_back(char(i * 7 % 251));
    // Needs its own thread, because send can block until the main thread starts to read.
    std::thread writer([&] { client.send(payload); });
    ASSERT_TRUE(sync.waitForPeers(1));
    const uint16_t port = sync.peers().at(0).port;
    // The way back to the client is backed up: bytes wait unsent in its socket.
    EXPECT_TRUE(eventually([&] {
        int32_t unsent = 0;
        return GetReverseProxyBufferedDataSize(port, &unsent) == 1 && unsent > 0;
    }));
    EXPECT_EQ(client.read(payload.size()), payload);
    writer.join();
    client.close();
    EXPECT_TRUE(LogRecorder::instance().waitFor("debug", "gone"));
}

} // namespace

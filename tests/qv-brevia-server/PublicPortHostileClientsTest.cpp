// The program's public port against clients that cost it without doing anything useful: kept-alive
// REST clients that close leave no descriptor behind, an endless chunk extension or trailer is
// refused before it costs memory, slow clients are closed after the configured limits, and HTTP/2
// clients that reset every stream they open, reconnecting when sent away, leave the descriptors bounded.
#include "PublicPortFixture.h"

#include "support/H2Frames.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <nghttp2/nghttp2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProgramTest::closedByServer;
using ProgramTest::eventually;
using ProgramTest::Store;
using TestSupport::openDescriptors;
using TestSupport::statusKb;
using TestSupport::connectWithin;
using TestSupport::readAnswer;
using TestSupport::sendAll;

class ProgramHostileClients : public ProgramTest::PublicPortFixture {};

TEST_P(ProgramHostileClients, KeptAliveRestClientsThatCloseLeaveNoDescriptorBehind)
{
    auto program = startWithProxy();
    const int before = openDescriptors(program->pid());
    for (int i = 0; i < 300; ++i) {
        TestSupport::HttpTestClient client(m_port);
        ASSERT_EQ(client.get("/api/v1/server-info").status, 200) << "client " << i;
    }
    // The back end's kept-alive connections and the log files account for a few.
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= before + 16; }))
        << before << " descriptors before, " << openDescriptors(program->pid()) << " after";
}

struct EndlessCase
{
    const char* target;
    const char* start; // the chunked body's bytes before the endless run
};

// 64 MiB of one chunk line are offered on each route; each connection ends long before, the
// program's peak memory grows by far less, and it goes on serving.
TEST_P(ProgramHostileClients, AnEndlessChunkLineEndsTheConnectionWithoutGrowingMemory)
{
    auto program = startWithProxy();
    for (const EndlessCase& c : {EndlessCase{"/api/v1/canvases", "1;a="}, EndlessCase{"/index.html", "1;a="},
                                 EndlessCase{"/auth/login", "1;a="},
                                 EndlessCase{"/api/v1/canvases", "1\r\n{\r\n0\r\nX-Trailer: "},
                                 EndlessCase{"/auth/login", "1\r\n{\r\n0\r\nX-Trailer: "}}) {
        SCOPED_TRACE(std::string(c.target) + " after " + c.start);
        const long peakBefore = statusKb(program->pid(), "VmHWM");
        const int fd = connectWithin(m_port, {10, 0}, {10, 0});
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, std::string("POST ") + c.target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: t\r\n"
                                    "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    c.start));
        constexpr size_t kOffered = 64u << 20;
        const std::string piece(64 * 1024, 'b');
        size_t sent = 0;
        while (sent < kOffered && sendAll(fd, piece))
            sent += piece.size();
        ::close(fd);
        EXPECT_LT(sent, kOffered);
        const long growthMiB = (statusKb(program->pid(), "VmHWM") - peakBefore) / 1024;
        EXPECT_LT(growthMiB, 32) << "peak memory grew by " << growthMiB << " MiB";
        TestSupport::HttpTestClient client(m_port);
        EXPECT_EQ(client.get("/api/v1/server-info").status, 200);
    }
}

// The configured limits close slow heads, quiet kept-alive connections and stalled bodies, and with
// them every descriptor the program opened for them.
TEST_P(ProgramHostileClients, SlowClientsAreClosedAfterTheConfiguredLimits)
{
    auto program = startWithProxy({{QStringLiteral("reverse-proxy/client-header-timeout"), 1},
                                   {QStringLiteral("reverse-proxy/client-keepalive-timeout"), 1},
                                   {QStringLiteral("reverse-proxy/client-body-timeout"), 1}});
    const int before = openDescriptors(program->pid());
    std::vector<int> clients;
    const auto open = [&](const std::string& bytes) {
        const int fd = connectWithin(m_port, {10, 0}, {10, 0});
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(sendAll(fd, bytes));
        clients.push_back(fd);
        return fd;
    };
    for (int i = 0; i < 30; ++i) {
        open("GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        open("POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: t\r\nContent-Length: 100\r\n\r\n{");
        // Answered one after the other, the kept-alive clients share one connection to the back end.
        EXPECT_TRUE(readAnswer(open("GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    }
    for (const int fd : clients) {
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= before + 16; }))
        << before << " descriptors before, " << openDescriptors(program->pid()) << " after";
}

// Opens cleartext HTTP/2 by an upgrade from HTTP/1.1 and sends the preface; -1 when it did not switch.
int openHttp2(quint16 port)
{
    const int fd = connectWithin(port, {10, 0}, {10, 0});
    if (fd < 0)
        return -1;
    std::string head;
    if (sendAll(fd, "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                    "Upgrade: h2c\r\nHTTP2-Settings: \r\n\r\n")) {
        char c;
        while ((head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) && ::recv(fd, &c, 1, 0) == 1)
            head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0 ||
        !sendAll(fd, H2Frames::kPreface + H2Frames::frame(NGHTTP2_SETTINGS, 0, 0, ""))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection's worth of GETs each reset at once (until the program sends it away), then the
// client's end; returns once the program has closed the connection.
void resetStreams(quint16 port, int pairs)
{
    const int fd = openHttp2(port);
    if (fd < 0)
        return;
    const std::string cancel("\0\0\0\x08", 4);
    const std::string block = H2Frames::getBlock("/api/v1/server-info");
    std::string batch;
    bool open = true;
    for (int i = 0; i < pairs && open; ++i) {
        const uint32_t stream = uint32_t(3 + 2 * i);
        batch += H2Frames::frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, stream, block) +
            H2Frames::frame(NGHTTP2_RST_STREAM, 0, stream, cancel);
        if (batch.size() > 8192 || i + 1 == pairs) {
            open = sendAll(fd, batch);
            batch.clear();
        }
    }
    ::shutdown(fd, SHUT_WR);
    char bytes[16384];
    while (::recv(fd, bytes, sizeof bytes, 0) > 0) {
    }
    ::close(fd);
}

// Clients that open HTTP/2 streams and reset each at once, reconnecting whenever the program sends
// them away: the requests they abandon open no back-end connections that pile up, so the
// program's descriptors stay within what its connections may hold, and a second client is
// answered during the attack and after it.
TEST_P(ProgramHostileClients, ResetStreamsOfReconnectingHttp2ClientsLeaveTheDescriptorsBounded)
{
    auto program = startWithProxy();
    const qint64 pid = program->pid();
    const int before = openDescriptors(pid);
    constexpr int kAttackers = 8;
    constexpr int kConnections = 10; // of each attacker, one after the other
    constexpr int kPairs = 1000;
    std::atomic<bool> attacking{true};
    std::atomic<int> peak{before};
    std::thread sampler([&] {
        while (attacking) {
            const int now = openDescriptors(pid);
            peak = std::max(peak.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<int> statuses;
    std::thread second([&] {
        TestSupport::HttpTestClient client(m_port, 60000);
        do
            statuses.push_back(client.get("/api/v1/server-info").status);
        while (attacking);
    });
    std::vector<std::thread> attackers;
    for (int i = 0; i < kAttackers; ++i)
        attackers.emplace_back([this] {
            for (int c = 0; c < kConnections; ++c)
                resetStreams(m_port, kPairs);
        });
    for (std::thread& t : attackers)
        t.join();
    attacking = false;
    sampler.join();
    second.join();

    // A connection serves at most 250 requests at once, each with at most one back-end connection
    // (two descriptors of the program); the attackers hold at most one connection each.
    EXPECT_LE(peak.load(), before + kAttackers * 2 * 252 + 64) << before << " descriptors before the attack";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), long(statuses.size()))
        << "of " << statuses.size() << " GETs during the attack";
    TestSupport::HttpTestClient after(m_port);
    EXPECT_EQ(after.get("/api/v1/server-info").status, 200);
    EXPECT_TRUE(eventually([&] { return openDescriptors(pid) <= before + 16; }))
        << before << " descriptors before, " << openDescriptors(pid) << " after";
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramHostileClients, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace

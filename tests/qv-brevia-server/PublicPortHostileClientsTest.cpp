// The program's public port against clients that cost it without doing anything useful: kept-alive
// REST clients that close leave no descriptor behind, an endless chunk extension or trailer is
// refused before it costs memory, and slow clients are closed after the configured limits.
#include "StoreFixture.h"

#include "support/HttpTestClient.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using ProgramTest::Store;
using TestSupport::connectWithin;
using TestSupport::readAnswer;
using TestSupport::sendAll;

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A figure of the process's status in KiB ("VmHWM": its peak resident memory).
long statusKb(qint64 pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Checks the condition until it holds, for a minute at most.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 600; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The server closed the connection (waiting a minute at most).
bool closedByServer(int fd)
{
    for (int quietReads = 0; quietReads < 6;) {
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            ++quietReads;
    }
    return false;
}

class ProgramHostileClients : public ProgramTest::StoreFixture {
protected:
    // The program with its proxy on the public port, the web client's files beside it (so that the
    // gateway's routes exist) and further keys of the configuration.
    std::unique_ptr<ProgramTest::RunningProgram> startWithProxy(const QMap<QString, QVariant>& more = {})
    {
        const QString web = m_data.file(QStringLiteral("web"));
        EXPECT_TRUE(ProgramTest::DataFolder::writeFile(web + QStringLiteral("/index.html"), "<html>web</html>"));
        Korrin::Settings s = proxySettings();
        s.setValue(QStringLiteral("reverse-proxy/web-client-path"), web);
        s.setValue(QStringLiteral("reverse-proxy/session-secret"), QStringLiteral("hostile-clients-test"));
        for (auto it = more.begin(); it != more.end(); ++it)
            s.setValue(it.key(), it.value());
        EXPECT_TRUE(m_data.writeConfig(s));
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        // The REST front end behind the proxy opens its port on its own thread, after the server is ready.
        EXPECT_TRUE(eventually([this] { return TestSupport::HttpTestClient(m_port).get("/api/v1/server-info").status == 200; }));
        return program;
    }
};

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

INSTANTIATE_TEST_SUITE_P(Stores, ProgramHostileClients, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace

#include "ProxyFixture.h"

#include "reverse_proxy/ReverseProxy.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

class ProxyLifecycle : public ::testing::Test
{
protected:
    void SetUp() override { LogRecorder::instance().clear(); }
    void TearDown() override { LogRecorder::instance().clear(); }
};

void secondLogInfo(const char*) {}
std::vector<std::string>& secondLoggerErrors()
{
    static std::vector<std::string> lines;
    return lines;
}
void secondLogError(const char* line) { secondLoggerErrors().push_back(line); }
FxClientLoggerIntf secondTable{secondLogInfo, secondLogInfo, secondLogError, secondLogInfo};

TEST_F(ProxyLifecycle, StopEndsTheRunWithZeroAndASecondStopDoesNothing)
{
    RunningProxy proxy(R"("BindAddress":"127.0.0.1")");
    EXPECT_TRUE(LogRecorder::instance().contains("info", "StartReverseProxy 127.0.0.1:0 @ , TCP"));
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Brevia server: 127.0.0.1:5801"));
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Restapi: 127.0.0.1:8090"));
    EXPECT_EQ(proxy.stop(), 0);
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Signaling reverse proxy to stop"));
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Reverse proxy shutdown successful"));
    const size_t lines = LogRecorder::instance().lines().size();
    StopReverseProxy();
    EXPECT_EQ(LogRecorder::instance().lines().size(), lines);
    // The port is free again, and a new run starts.
    RunningProxy again(R"("BindAddress":"127.0.0.1")");
    EXPECT_EQ(again.stop(), 0);
}

TEST_F(ProxyLifecycle, SecondStartReturnsOneThroughItsOwnLoggerAndLeavesTheRunAlone)
{
    RunningProxy proxy(R"("BindAddress":"127.0.0.1")");
    secondLoggerErrors().clear();
    EXPECT_EQ(StartReverseProxy(&secondTable, "{}"), 1);
    EXPECT_EQ(secondLoggerErrors(), std::vector<std::string>{"ReverseProxy already started"});
    TcpClient stillServing("127.0.0.1", proxy.port());
    EXPECT_EQ(proxy.stop(), 0);
}

TEST_F(ProxyLifecycle, UnusableSettingsReturnTwo)
{
    for (const char* json : {R"({"Port":-1})", R"({"Port":"4242"})", "not json"}) {
        EXPECT_EQ(StartReverseProxy(const_cast<FxClientLoggerIntf*>(LogRecorder::table()), json), 2) << json;
        EXPECT_TRUE(LogRecorder::instance().contains("error", "Can't parse settings. Error: ")) << json;
    }
    // TLS on without usable files.
    EXPECT_EQ(StartReverseProxy(const_cast<FxClientLoggerIntf*>(LogRecorder::table()),
                                R"({"Port":0,"SSLEnabled":true,"SslCertFile":"/nonexistent.pem"})"),
              2);
    EXPECT_TRUE(LogRecorder::instance().contains("error", "Failed to load SSL certificates: "));
}

TEST_F(ProxyLifecycle, TakenRedirectPortStopsThePublicListenerAndReturnsThree)
{
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t size = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &size);
    const std::string settings =
        R"("BindAddress":"127.0.0.1","HTTPRedirectEnabled":true,"HTTPRedirectPort":)" + std::to_string(ntohs(a.sin_port));
    RunningProxy proxy(settings, false);
    EXPECT_EQ(proxy.waitForEnd(), 3);
    EXPECT_TRUE(LogRecorder::instance().contains("error", "Listen on 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                                                     " failed. Error: "));
    EXPECT_TRUE(LogRecorder::instance().contains("info", "Reverse proxy shutdown successful"));
    ::close(taken);
}

// A stop that arrives while the start is still setting up (here: from the start's own first log
// line, before its stop function exists) ends the run instead of being lost.
TEST_F(ProxyLifecycle, StopDuringTheStartIsNotLost)
{
    LogRecorder::instance().setHook([](const std::string& line) {
        if (line.find("StartReverseProxy ") != std::string::npos)
            StopReverseProxy();
    });
    EXPECT_EQ(StartReverseProxy(const_cast<FxClientLoggerIntf*>(LogRecorder::table()),
                                R"({"Port":0,"BindAddress":"127.0.0.1"})"),
              0);
}

TEST_F(ProxyLifecycle, UpdateAppliesOnlyANewRedirectHost)
{
    UpdateReverseProxySettings(R"({"RedirectHost":"ignored.example"})"); // not running: nothing
    RunningProxy proxy(R"("BindAddress":"127.0.0.1","RedirectHost":"a.example")");
    const auto updateLines = [] {
        size_t n = 0;
        for (const std::string& l : LogRecorder::instance().lines())
            n += l.find("UpdateReverseProxySettings") != std::string::npos ||
                l.find("Can't parse settings") != std::string::npos;
        return n;
    };
    // The core sends the whole settings text: a new port with the same redirect host changes nothing.
    UpdateReverseProxySettings(R"({"Port":1,"RedirectHost":"a.example"})");
    EXPECT_EQ(updateLines(), 0u);
    EXPECT_EQ(Gantry::ReverseProxy::instance().redirectHost(), "a.example");
    UpdateReverseProxySettings(R"({"Port":"x"})");
    EXPECT_TRUE(LogRecorder::instance().contains("error", "Can't parse settings. Error: "));
    UpdateReverseProxySettings(R"({"redirecthost":"b.example"})");
    EXPECT_TRUE(LogRecorder::instance().contains("info", "UpdateReverseProxySettings RedirectHost: b.example"));
    EXPECT_EQ(Gantry::ReverseProxy::instance().redirectHost(), "b.example");
    EXPECT_EQ(proxy.stop(), 0);
}

TEST_F(ProxyLifecycle, TlsReloadGivesOneWithTlsOffAndZeroWithoutARun)
{
    EXPECT_EQ(ReloadReverseProxyTLSConfig(), 0);
    RunningProxy proxy(R"("BindAddress":"127.0.0.1")");
    EXPECT_EQ(ReloadReverseProxyTLSConfig(), 1);
    EXPECT_EQ(proxy.stop(), 0);
}

} // namespace

#include "ProxyFixture.h"
#include "RestBehindProxy.h"
#include "TlsClient.h"

#include "StubCalloway.h"
#include "restapi_frontend/HttpFrontend.h"
#include "reverse_proxy/ProxyLimits.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
constexpr int kGuardMs = 20000;

// One HTTP/1.1 exchange on an open connection: the request, then the whole answer (its body read
// by Content-Length).
struct Answer
{
    int status = 0;
    std::string head;
    std::string body;
};

Answer roundTrip(TcpClient& client, const std::string& request)
{
    client.send(request);
    Answer a;
    std::string data;
    while (data.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            return a;
        data += more;
    }
    a.head = data;
    a.status = std::stoi(data.substr(9, 3));
    const size_t cl = data.find("Content-Length: ");
    if (cl != std::string::npos)
        a.body = client.read(std::stoul(data.substr(cl + 16)));
    return a;
}

std::string get(const std::string& target, const std::string& more = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: proxy.test\r\n" + more + "\r\n";
}

// The real REST front end over the stand-in back end, and the proxy in front of it.
class ProxyForward : public RestBehindProxy
{
};

TEST_F(ProxyForward, RestRequestsReachTheFrontEndWithTheClientsAddressOnOneKeptAliveConnection)
{
    RunningProxy proxy(settings());
    stub_answer_inline(R"({"api":"v1"})", -1, nullptr);
    TcpClient client("127.0.0.1", proxy.port(), "127.0.0.5");
    for (int i = 0; i < 2; ++i) {
        const Answer a = roundTrip(client, get("/api/v1/server-info"));
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("\"api\":\"v1\""), std::string::npos) << a.body;
    }
    ASSERT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(0).op, "get_server_info");
    EXPECT_TRUE(LogRecorder::instance().contains("debug", "Proxyfying 127.0.0.5:"));
}

TEST_F(ProxyForward, ClientAddressReachesTheBackEndThroughXForwardedFor)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port(), "127.0.0.6");
    client.send(get("/api/v1/canvases/c1/notes?subscribe=true", "Private-Token: t\r\n"));
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    EXPECT_STREQ(stub_call(0).remoteAddr, "127.0.0.6");
}

struct FailureCase
{
    const char* name;
    bool backendDown;
    int status;
    const char* body;
    const char* severity;
    const char* logged;
};

class ProxyForwardFailures : public ProxyForward, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ProxyForwardFailures, AnswerWithTheirStatusAndJsonMessage)
{
    const FailureCase& c = GetParam();
    uint16_t downPort = 0;
    {
        EchoServer closed;
        downPort = closed.port();
    }
    RunningProxy proxy(c.backendDown ? R"("BindAddress":"127.0.0.1","RestapiPort":)" + std::to_string(downPort)
                                     : settings(R"("BackendRequestTimeoutSec":1)"));
    TcpClient client("127.0.0.1", proxy.port());
    // The stand-in back end never answers, so the front end keeps the request pending.
    const Answer a = roundTrip(client, get("/api/v1/canvases", "Private-Token: t\r\n"));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_NE(a.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_TRUE(LogRecorder::instance().contains(c.severity, c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ProxyForwardFailures,
    ::testing::Values(FailureCase{"down", true, 502, "{\"msg\":\"Proxy error\"}\n", "error",
                                  "[apiProxy] GET /api/v1/canvases failed: "},
                      FailureCase{"slow", false, 504, "{\"msg\":\"Backend did not respond in time\"}\n", "warning",
                                  "[apiProxy] GET /api/v1/canvases timed out waiting for the backend: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyForward, StoppingAnswersAWaitingRequestWith503)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send(get("/api/v1/canvases", "Private-Token: t\r\n"));
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    StopReverseProxy();
    std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u);
    EXPECT_EQ(all.substr(9, 3), "503");
    EXPECT_NE(all.find("{\"msg\":\"Server is shutting down\"}\n"), std::string::npos) << all;
    EXPECT_EQ(proxy.waitForEnd(), 0);
    EXPECT_TRUE(LogRecorder::instance().contains("debug", "abandoned: reverse proxy is shutting down"));
}

// A subscription outlives the request time-out that cuts an ordinary request sent at the same time.
TEST_F(ProxyForward, StreamingRequestsHaveNoOverallDeadline)
{
    RunningProxy proxy(settings(R"("BackendRequestTimeoutSec":1)"));
    TcpClient stream("127.0.0.1", proxy.port());
    stream.send(get("/api/v1/canvases/c1/notes?subscribe=true", "Private-Token: t\r\n"));
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    const int id = stub_call(0).requestId;
    HttpFrontendReceiveData(id, "[1]");
    std::string seen;
    while (seen.find("[1]\n") == std::string::npos) {
        const std::string more = stream.read(1);
        ASSERT_FALSE(more.empty()) << seen;
        seen += more;
    }

    TcpClient ordinary("127.0.0.1", proxy.port());
    EXPECT_EQ(roundTrip(ordinary, get("/api/v1/canvases", "Private-Token: t\r\n")).status, 504);

    HttpFrontendReceiveData(id, "[2]");
    while (seen.find("[2]\n") == std::string::npos) {
        const std::string more = stream.read(1);
        ASSERT_FALSE(more.empty()) << seen;
        seen += more;
    }
}

struct SpaCase
{
    const char* name;
    const char* target;
    int status;
    const char* contentType;
    const char* bodyStart;
};

class ProxySpa : public ::testing::TestWithParam<SpaCase>
{
protected:
    static void SetUpTestSuite()
    {
        root = fs::temp_directory_path() / ("proxy-spa-" + std::to_string(::getpid()));
        fs::create_directories(root / "sub");
        std::ofstream(root / "index.html") << "<html>index</html>";
        std::ofstream(root / "app.js") << "console.log(1)";
        std::ofstream(root / "module.wasm") << "\0asm";
    }
    static void TearDownTestSuite() { fs::remove_all(root); }
    static fs::path root;
};
fs::path ProxySpa::root;

TEST_P(ProxySpa, ServesFilesAndFallsBackToTheIndex)
{
    const SpaCase& c = GetParam();
    LogRecorder::instance().clear();
    RunningProxy proxy(R"("BindAddress":"127.0.0.1","StaticPath":")" + root.string() + "\"");
    TcpClient client("127.0.0.1", proxy.port());
    const Answer a = roundTrip(client, get(c.target));
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_NE(a.head.find(std::string("Content-Type: ") + c.contentType), std::string::npos) << a.head;
    EXPECT_EQ(a.body.rfind(c.bodyStart, 0), 0u) << a.body;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProxySpa,
    ::testing::Values(SpaCase{"root", "/", 200, "text/html; charset=utf-8", "<html>index"},
                      SpaCase{"clientRoute", "/canvases/1234", 200, "text/html; charset=utf-8", "<html>index"},
                      SpaCase{"file", "/app.js", 200, "text/javascript", "console.log"},
                      SpaCase{"wasm", "/module.wasm", 200, "application/wasm", ""},
                      SpaCase{"missingScript", "/missing.js", 404, "text/plain; charset=utf-8", "404 page not found"},
                      SpaCase{"missingHtmlAnyCase", "/missing.HTML", 200, "text/html; charset=utf-8", "<html>index"},
                      SpaCase{"subDirectory", "/sub", 200, "text/html; charset=utf-8", "<html>index"},
                      SpaCase{"climbingOut", "/../../etc/passwd", 403, "text/plain; charset=utf-8", "forbidden"},
                      SpaCase{"escapedClimb", "/%2e%2e/%2e%2e/etc/passwd", 403, "text/plain; charset=utf-8",
                              "forbidden"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyStaticRoot, WithoutIndexTheRunRelaysSyncButClosesHttp)
{
    LogRecorder::instance().clear();
    const fs::path empty = fs::temp_directory_path() / ("proxy-empty-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    EchoServer sync;
    RunningProxy proxy(R"("BindAddress":"127.0.0.1","StaticPath":")" + empty.string() + R"(","BreviaServerPort":)" +
                       std::to_string(sync.port()));
    EXPECT_TRUE(LogRecorder::instance().waitFor("error", "static handler: static root "));
    TcpClient http("127.0.0.1", proxy.port());
    http.send(get("/"));
    EXPECT_TRUE(http.closedByPeer());
    TcpClient relayed("127.0.0.1", proxy.port());
    relayed.send(std::string("tolvik\x03\x00", 8));
    EXPECT_EQ(relayed.read(8), std::string("tolvik\x03\x00", 8));
    EXPECT_EQ(proxy.stop(), 0);
    fs::remove_all(empty);
}

TEST(ProxyInflightGauge, WarnsAtTheThresholdOncePerThirtySecondsAndReportsTheEpisodePeak)
{
    LogRecorder::instance().clear();
    auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1);
    Gantry::inflightGauge gauge(4, Gantry::ClientLogger(LogRecorder::table()), [&] { return now; });
    const auto warnings = [] {
        int n = 0;
        for (const std::string& l : LogRecorder::instance().lines())
            n += l.rfind("warning: reverse-proxy: ", 0) == 0;
        return n;
    };
    gauge.enter(true); // streaming requests never count
    for (int i = 0; i < 3; ++i)
        gauge.enter(false);
    EXPECT_EQ(warnings(), 0);
    gauge.enter(false);
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(LogRecorder::instance().contains(
        "warning", "reverse-proxy: 4 in-flight proxied requests (threshold 4, peak 4, 1 streaming) \xE2\x80\x94 the "
                   "backend may be wedged"));
    gauge.enter(false);
    EXPECT_EQ(warnings(), 1) << "the 5th within 30 s logs nothing";
    now += std::chrono::seconds(31);
    gauge.leave(false);
    gauge.enter(false);
    EXPECT_EQ(warnings(), 2) << "30 s later the count at the threshold warns again";
    for (int i = 0; i < 3; ++i)
        gauge.leave(false);
    EXPECT_TRUE(LogRecorder::instance().contains(
        "info", "reverse-proxy: in-flight proxied requests back down to 2 (episode peak 5)"));
    gauge.enter(false);
    gauge.enter(false);
    EXPECT_EQ(warnings(), 3) << "a new episode warns at once";
}

struct StreamingCase
{
    const char* name;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool streaming;
};

class ProxyStreamingRequest : public ::testing::TestWithParam<StreamingCase>
{
};

TEST_P(ProxyStreamingRequest, IsToldFromOrdinaryRequests)
{
    const StreamingCase& c = GetParam();
    Gantry::ProxyRequest r(boost::beast::http::verb::get, c.target, 11);
    for (const auto& [k, v] : c.headers)
        r.insert(k, v);
    EXPECT_EQ(Gantry::isStreamingRequest(r), c.streaming);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProxyStreamingRequest,
    ::testing::Values(StreamingCase{"plain", "/api/v1/canvases", {}, false},
                      StreamingCase{"subscribe", "/api/v1/canvases?subscribe=true", {}, true},
                      StreamingCase{"unsubscribe", "/api/v1/x?unsubscribe=1", {}, true},
                      StreamingCase{"eventStream", "/x", {{"Accept", "Text/Event-Stream"}}, true},
                      StreamingCase{"upgrade", "/x", {{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"}}, true},
                      StreamingCase{"upgradeWithoutConnection", "/x", {{"Upgrade", "websocket"}}, false},
                      StreamingCase{"wsPath", "/ws?x=1", {}, true},
                      StreamingCase{"wsSlash", "/ws/", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

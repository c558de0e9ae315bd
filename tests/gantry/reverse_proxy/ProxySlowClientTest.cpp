// Clients too slow for the proxy's limits lose their connection: a head that does not come whole, a
// kept-alive connection that stays quiet, a body that stalls. A streamed answer and a relayed sync
// connection outlive those limits.
#include "GatewayFixture.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

namespace {

const std::string kSyncMagic = std::string("tolvik\x03\x00", 8);

// What came before the proxy closed the connection; nullopt when it stayed open for a minute.
std::optional<std::string> untilClosed(TcpClient& client)
{
    std::string got;
    for (int quietReads = 0; quietReads < 6;) {
        char bytes[4096];
        const ssize_t n = ::recv(client.fd(), bytes, sizeof bytes, 0);
        if (n > 0)
            got.append(bytes, size_t(n));
        else if (n == 0 || errno == ECONNRESET)
            return got;
        else
            ++quietReads; // the receive time-out passed
    }
    return std::nullopt;
}

// Reads one answer whose body has a length.
std::string readAnswer(TcpClient& client)
{
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            return head;
        head += more;
    }
    const size_t at = head.find("Content-Length: ");
    return at == std::string::npos ? head : head + client.read(std::stoul(head.substr(at + 16)));
}

class ProxySlowClients : public GatewayRoutes
{
protected:
    std::string extraSettings() const override
    {
        return R"("RestapiPort":)" + std::to_string(api.port()) + R"(,"BreviaServerPort":)" +
            std::to_string(sync.port()) + R"(,"ClientHeaderTimeoutSec":1,"ClientKeepAliveTimeoutSec":1,)"
                                          R"("ClientBodyTimeoutSec":1)";
    }
    EchoServer sync;
};

struct SlowCase
{
    const char* name;
    std::string sent; // all the client sends
};

class ProxySlowClient : public ProxySlowClients, public ::testing::WithParamInterface<SlowCase>
{
};

TEST_P(ProxySlowClient, IsClosedWithoutAnAnswer)
{
    api.on("/api/v1/", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, "{}"}; });
    TcpClient client("127.0.0.1", proxy->port());
    client.send(GetParam().sent);
    EXPECT_EQ(untilClosed(client), std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ProxySlowClient,
    ::testing::Values(
        SlowCase{"HeadNeverEnds", "GET /api/v1/server-info HTTP/1.1\r\nHost: p\r\n"},
        SlowCase{"ForwardedBodyStalls",
                 "POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nContent-Length: 100\r\n\r\n{"},
        SlowCase{"ChunkedBodyStalls",
                 "POST /auth/login HTTP/1.1\r\nHost: p\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\""},
        SlowCase{"GatewayBodyStalls",
                 "POST /auth/login HTTP/1.1\r\nHost: p\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxySlowClients, AKeptAliveConnectionClosesOnceQuietForItsLimit)
{
    api.on("/api/v1/", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, "{}"}; });
    TcpClient client("127.0.0.1", proxy->port());
    for (int i = 0; i < 2; ++i) {
        client.send("GET /api/v1/server-info HTTP/1.1\r\nHost: p\r\n\r\n");
        EXPECT_EQ(readAnswer(client).substr(0, 12), "HTTP/1.1 200");
    }
    EXPECT_EQ(untilClosed(client), std::string());
}

TEST_F(ProxySlowClients, AStreamedAnswerAndASyncRelayOutliveTheLimits)
{
    api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, "{\"first\":1}\n", "application/x-ndjson", true};
    });
    TcpClient stream("127.0.0.1", proxy->port());
    stream.send("GET /api/v1/canvases/c1/widgets?subscribe=true HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(api.waitForStreams(1));
    TcpClient relayed("127.0.0.1", proxy->port());
    relayed.send(kSyncMagic);
    EXPECT_EQ(relayed.read(kSyncMagic.size()), kSyncMagic);
    // A client that never ends its head shows the limits have passed once it is closed.
    TcpClient slow("127.0.0.1", proxy->port());
    slow.send("GET / HTTP/1.1\r\n");
    ASSERT_EQ(untilClosed(slow), std::string());

    api.write(0, "{\"later\":2}\n");
    std::string seen;
    while (seen.find("{\"later\":2}") == std::string::npos) {
        const std::string more = stream.read(1);
        ASSERT_FALSE(more.empty()) << "the stream was cut after " << seen;
        seen += more;
    }
    relayed.send("still here");
    EXPECT_EQ(relayed.read(10), "still here");
}

} // namespace

// Heads whose framing a server may not trust are refused before anything of them runs, on the
// proxy's public port and on the REST front end's own port alike: a transfer coding other than a
// lone final chunked, a missing or repeated Host, a chunk line or trailer beyond the line limit.
// A length sent as a list goes on as one value, and an HTTP/1.0 client reads a streamed answer
// without chunks.
#include "GatewayFixture.h"
#include "RestBehindProxy.h"

#include "StubCalloway.h"

namespace {

struct FramingCase
{
    const char* name;
    std::string request;
    int status;
};

// A request that, should its framing be misread, carries a second request the back end would run.
std::string hiding(const std::string& transferEncoding)
{
    return "GET /api/v1/server-info HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: " + transferEncoding + "\r\n\r\n" +
        "POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nContent-Length: 2\r\n\r\n{}";
}

std::string chunkedUpload(const std::string& chunks)
{
    return "POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
        chunks;
}

// The number of answers in what a connection carried before it closed.
size_t answers(const std::string& all)
{
    size_t n = 0;
    for (size_t at = all.find("HTTP/1.1 "); at != std::string::npos; at = all.find("HTTP/1.1 ", at + 1))
        ++n;
    return n;
}

enum class Port { Proxy, Frontend };

class ProxyFraming : public RestBehindProxy, public ::testing::WithParamInterface<std::tuple<Port, FramingCase>>
{
};

TEST_P(ProxyFraming, IsRefusedAloneThenClosedAndNothingOfItRuns)
{
    const auto& [port, c] = GetParam();
    stub_answer_inline(R"({"api":"v1"})", -1, nullptr);
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", port == Port::Proxy ? proxy.port() : restPort);
    client.send(c.request);
    const std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u) << "no answer at all";
    EXPECT_EQ(std::stoi(all.substr(9, 3)), c.status) << all;
    EXPECT_EQ(answers(all), 1u) << all;
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
    EXPECT_EQ(stub_call_count(), 0) << "the back end ran " << stub_call(0).op;
}

const std::string kEndlessExtension = chunkedUpload("1;a=" + std::string(64 * 1024, 'b'));
const std::string kEndlessTrailer = chunkedUpload("1\r\n{\r\n0\r\nX-Trailer: " + std::string(64 * 1024, 't'));

INSTANTIATE_TEST_SUITE_P(
    Heads, ProxyFraming,
    ::testing::Combine(
        ::testing::Values(Port::Proxy, Port::Frontend),
        ::testing::Values(FramingCase{"Identity", hiding("identity"), 400},
                          FramingCase{"ChunkedThenIdentity", hiding("chunked, identity"), 400},
                          FramingCase{"UnknownCoding", hiding("xchunked"), 400},
                          FramingCase{"EmptyCoding", hiding(""), 400},
                          FramingCase{"ChunkedTwice", hiding("chunked, chunked"), 400},
                          FramingCase{"CodingBeforeChunked", hiding("gzip, chunked"), 501},
                          FramingCase{"NoHost", "GET /api/v1/server-info HTTP/1.1\r\n\r\n", 400},
                          FramingCase{"TwoHosts", "GET /api/v1/server-info HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
                          FramingCase{"EndlessChunkExtension", kEndlessExtension, 400},
                          FramingCase{"EndlessTrailer", kEndlessTrailer, 400})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Port::Proxy ? "Proxy" : "Frontend") + std::get<1>(info.param).name;
    });

TEST_F(ProxyFraming, AnHttp10RequestWithoutHostIsServed)
{
    stub_answer_inline(R"({"api":"v1"})", -1, nullptr);
    RunningProxy proxy(settings());
    for (const uint16_t port : {proxy.port(), restPort}) {
        TcpClient client("127.0.0.1", port);
        client.send("GET /api/v1/server-info HTTP/1.0\r\n\r\n");
        const std::string all = client.readToEnd();
        ASSERT_GE(all.size(), 12u) << port;
        EXPECT_EQ(all.substr(9, 3), "200") << all;
        EXPECT_NE(all.find("\"api\":\"v1\""), std::string::npos) << all;
    }
}

// Chunk lines and trailers within the limit still pass: the bound refuses only what outgrows it.
TEST_F(ProxyFraming, ChunkExtensionsAndTrailersWithinTheLimitPass)
{
    stub_answer_inline(R"({"id":"c1"})", -1, nullptr);
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send(chunkedUpload("2;name=" + std::string(4000, 'v') + "\r\n{}\r\n0\r\nX-Trailer: " + std::string(4000, 't') +
                              "\r\n\r\n"));
    const std::string head = client.read(12);
    EXPECT_EQ(head.substr(9, 3), "200") << head;
}

class ProxyAnswerFraming : public GatewayRoutes
{
protected:
    std::string extraSettings() const override { return R"("RestapiPort":)" + std::to_string(api.port()); }
};

TEST_F(ProxyAnswerFraming, ALengthSentAsAListGoesOnAsOneValue)
{
    api.on("/api/v1/canvases", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, "{}"}; });
    TcpClient client("127.0.0.1", proxy->port());
    client.send("POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nContent-Length: 2, 2\r\n\r\n{}");
    ASSERT_TRUE(api.waitForRequests(1));
    const ScriptedApi::Request received = api.requests().at(0);
    EXPECT_EQ(received.headers.at("content-length"), "2");
    EXPECT_EQ(received.body, "{}");
}

// A subscription answered to an HTTP/1.0 client: its bytes bare, and its end the connection's end.
TEST_F(ProxyAnswerFraming, AnHttp10ClientReadsAStreamWithoutChunks)
{
    api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, "{\"first\":1}\n", "application/x-ndjson", true};
    });
    TcpClient client("127.0.0.1", proxy->port());
    client.send("GET /api/v1/canvases/c1/widgets?subscribe=true HTTP/1.0\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(api.waitForStreams(1));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        ASSERT_FALSE(more.empty()) << head;
        head += more;
    }
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(client.read(12), "{\"first\":1}\n");
    api.write(0, "{\"second\":2}\n");
    EXPECT_EQ(client.read(13), "{\"second\":2}\n");
    api.endStream(0);
    EXPECT_EQ(client.readToEnd(), "");
}

} // namespace

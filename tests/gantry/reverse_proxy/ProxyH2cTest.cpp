// Cleartext HTTP/2 on the proxy's HTTP server: the connection preface on the redirect port (which
// hands connections to the HTTP server unclassified) and the upgrade from HTTP/1.1 on the public
// port, spoken by curl; several streams at once on one connection, a streamed answer in pieces and a
// client that goes away, spoken by nghttp2's client side; broken prefaces and frames, in raw bytes.
#include "GatewayFixture.h"
#include "H2Client.h"
#include "H2Wire.h"
#include "RestBehindProxy.h"

#include <nghttp2/nghttp2.h>


#include <cstdio>
#include <thread>

namespace {

// Runs curl with the arguments; gives its output followed by a line of the HTTP version and status.
std::string curl(const std::string& arguments)
{
    return runCurl("-w '\\n%{http_version} %{response_code}' " + arguments);
}

class ProxyH2c : public GatewayRoutes
{
protected:
    void SetUp() override
    {
        api.on("/api/v1/echo", [](const ScriptedApi::Request& r) {
            const auto length = r.headers.find("content-length");
            return ScriptedApi::Reply{201, r.method + " " + r.target + " [" + r.body + "] " +
                                               (length == r.headers.end() ? "-" : length->second) + " " +
                                               r.headers.at("host") + " " + r.headers.at("x-forwarded-for")};
        });
        GatewayRoutes::SetUp();
    }
    std::string extraSettings() const override
    {
        return R"("HTTPRedirectEnabled":true,"HTTPRedirectPort":0,"RestapiPort":)" + std::to_string(api.port());
    }
    std::string redirectUrl(const std::string& target) const
    {
        return "'http://127.0.0.1:" + std::to_string(proxy->redirectPort()) + target + "'";
    }
    std::string publicUrl(const std::string& target) const
    {
        return "'http://127.0.0.1:" + std::to_string(proxy->port()) + target + "'";
    }
};

TEST_F(ProxyH2c, ThePrefaceOpensHttp2OnTheRedirectPort)
{
    const std::string host = "127.0.0.1:" + std::to_string(proxy->redirectPort());
    EXPECT_EQ(curl("--http2-prior-knowledge " + redirectUrl("/api/v1/echo?a=1")),
              "GET /api/v1/echo?a=1 [] - " + host + " 127.0.0.1\n2 201");
    EXPECT_EQ(curl("--http2-prior-knowledge -H 'Content-Type: application/json' -d '{\"n\":1}' " +
                   redirectUrl("/api/v1/echo")),
              "POST /api/v1/echo [{\"n\":1}] 7 " + host + " 127.0.0.1\n2 201");
    EXPECT_EQ(curl("--http2-prior-knowledge " + redirectUrl("/canvases/7")), "<html>dashboard</html>\n2 200")
        << "the dashboard's index for a client-side route";
    EXPECT_EQ(curl("--http2-prior-knowledge -I " + redirectUrl("/missing.js")).substr(0, 8), "HTTP/2 4");
}

TEST_F(ProxyH2c, AnUpgradeOnThePublicPortIsAnsweredOnStreamOne)
{
    const std::string out = curl("--http2 -v " + publicUrl("/api/v1/echo?up=1"));
    EXPECT_NE(out.find("< HTTP/1.1 101 Switching Protocols"), std::string::npos) << out;
    EXPECT_NE(out.find("GET /api/v1/echo?up=1 [] - 127.0.0.1:" + std::to_string(proxy->port())), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 5), "2 201") << out;
    EXPECT_EQ(api.requests().at(0).headers.count("http2-settings"), 0u) << "the upgrade's own fields stay behind";
    EXPECT_EQ(api.requests().at(0).headers.count("upgrade"), 0u);
}

TEST_F(ProxyH2c, AnUpgradeWithUnreadableSettingsStaysOnHttp1)
{
    for (const char* settings : {"!!!", "AAMAAABkAAQ"}) { // not base64url; not whole settings
        TcpClient client("127.0.0.1", proxy->port());
        client.send(std::string("GET /api/v1/echo?up=2 HTTP/1.1\r\nHost: proxy.test\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                                "Upgrade: h2c\r\nHTTP2-Settings: ") + settings + "\r\n\r\n");
        EXPECT_EQ(client.read(12), "HTTP/1.1 201") << settings;
    }
}

TEST_F(ProxyH2c, AStreamedAnswerIsPassedOnToItsEnd)
{
    api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, "{\"first\":1}\n", "application/x-ndjson", true};
    });
    std::string out;
    std::thread client([&] { out = curl("--http2-prior-knowledge -N " + redirectUrl("/api/v1/canvases/c1/widgets?subscribe=true")); });
    ASSERT_TRUE(api.waitForStreams(1));
    api.write(0, "{\"second\":2}\n");
    api.endStream(0);
    client.join();
    EXPECT_EQ(out, "{\"first\":1}\n{\"second\":2}\n\n2 200");
}

class ProxyH2cStreams : public ProxyH2c
{
protected:
    void SetUp() override
    {
        api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
            return ScriptedApi::Reply{200, "{\"first\":1}\n", "application/x-ndjson", true};
        });
        ProxyH2c::SetUp();
    }
    const std::string host = "proxy.test";
};

TEST_F(ProxyH2cStreams, SeveralStreamsAreAnsweredAtOnceOnOneConnection)
{
    H2Client client(proxy->redirectPort());
    const int32_t subscription = client.request("GET", "/api/v1/canvases/c1/widgets?subscribe=true");
    ASSERT_TRUE(client.untilBody(subscription, "{\"first\":1}\n"));
    ASSERT_TRUE(api.waitForStreams(1));
    // While the subscription stays open, the other streams are answered beside it.
    const int32_t a = client.request("GET", "/api/v1/echo?n=1");
    const int32_t b = client.request("POST", "/api/v1/echo?n=2", "{\"n\":2}");
    const int32_t c = client.request("GET", "/auth/session");
    const int32_t d = client.request("GET", "/api/v1/echo?n=4");
    for (int32_t id : {a, b, c, d})
        ASSERT_TRUE(client.untilClosed(id)) << id;
    EXPECT_EQ(client.answer(a).status, "201");
    EXPECT_EQ(client.answer(a).body, "GET /api/v1/echo?n=1 [] - " + host + " 127.0.0.1");
    EXPECT_EQ(client.answer(b).body, "POST /api/v1/echo?n=2 [{\"n\":2}] 7 " + host + " 127.0.0.1");
    EXPECT_EQ(client.answer(c).status, "200");
    EXPECT_EQ(client.answer(c).body, "{\"authenticated\":false,\"user\":null}\n");
    EXPECT_EQ(client.answer(d).body, "GET /api/v1/echo?n=4 [] - " + host + " 127.0.0.1");
    for (int32_t id : {a, b, c, d})
        EXPECT_EQ(client.answer(id).error, 0u) << id;
    EXPECT_FALSE(client.answer(subscription).closed);

    api.write(0, "{\"second\":2}\n");
    EXPECT_TRUE(client.untilBody(subscription, "{\"first\":1}\n{\"second\":2}\n"));
    api.endStream(0);
    ASSERT_TRUE(client.untilClosed(subscription));
    EXPECT_EQ(client.answer(subscription).error, 0u);
    EXPECT_EQ(api.requests().size(), 4u);
}

TEST_F(ProxyH2cStreams, AStreamedAnswerArrivesPieceByPiece)
{
    H2Client client(proxy->redirectPort());
    const int32_t id = client.request("GET", "/api/v1/canvases/c1/widgets?subscribe=true");
    std::string expected = "{\"first\":1}\n";
    ASSERT_TRUE(client.untilBody(id, expected));
    ASSERT_TRUE(api.waitForStreams(1));
    EXPECT_EQ(client.answer(id).status, "200");
    for (int i = 2; i <= 4; ++i) {
        const std::string piece = "{\"n\":" + std::to_string(i) + "}\n";
        api.write(0, piece);
        expected += piece;
        ASSERT_TRUE(client.untilBody(id, expected)) << client.answer(id).body;
        EXPECT_FALSE(client.answer(id).closed);
    }
    api.endStream(0);
    ASSERT_TRUE(client.untilClosed(id));
    EXPECT_EQ(client.answer(id).error, 0u);
    EXPECT_EQ(client.answer(id).body, expected);
}

// An answer far beyond the flow-control windows: the front door's writes wait while the client has
// not yet taken what was sent, and the whole answer arrives.
TEST_F(ProxyH2cStreams, ALargeAnswerArrivesWhole)
{
    std::string large(3u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 23);
    api.on("/api/v1/large", [large](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, large}; });
    H2Client client(proxy->redirectPort());
    const int32_t big = client.request("GET", "/api/v1/large");
    const int32_t small = client.request("GET", "/api/v1/echo?beside=1");
    ASSERT_TRUE(client.untilClosed(big));
    ASSERT_TRUE(client.untilClosed(small));
    EXPECT_EQ(client.answer(big).error, 0u);
    EXPECT_EQ(client.answer(big).body.size(), large.size());
    EXPECT_TRUE(client.answer(big).body == large);
    EXPECT_EQ(client.answer(small).body, "GET /api/v1/echo?beside=1 [] - " + host + " 127.0.0.1");
}

// A client that goes away, with its connection or by resetting its stream, ends the back end's
// stream when the next piece finds no one to take it; a reset leaves the connection serving.
class ProxyH2cGoneClient : public ProxyH2cStreams, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ProxyH2cGoneClient, EndsTheBackEndsStream)
{
    const bool resetOnly = GetParam();
    H2Client client(proxy->redirectPort());
    const int32_t id = client.request("GET", "/api/v1/canvases/c1/widgets?subscribe=true");
    ASSERT_TRUE(client.untilBody(id, "{\"first\":1}\n"));
    ASSERT_TRUE(api.waitForStreams(1));
    if (resetOnly) {
        client.cancel(id);
        ASSERT_TRUE(client.ping());
    } else {
        ASSERT_TRUE(client.leave());
    }
    api.write(0, "{\"second\":2}\n");
    EXPECT_TRUE(api.waitForStreamClosed(0));
    if (resetOnly) {
        const int32_t next = client.request("GET", "/api/v1/echo?after=1");
        ASSERT_TRUE(client.untilClosed(next));
        EXPECT_EQ(client.answer(next).body, "GET /api/v1/echo?after=1 [] - " + host + " 127.0.0.1");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ProxyH2cGoneClient, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByResettingItsStream" : "WithItsConnection"; });

// A stream reset while its answer goes on ends the back end's stream at once, logged as the
// client's leaving, without waiting for the next piece.
TEST_F(ProxyH2cStreams, AResetStreamCancelsItsRequestAtOnce)
{
    H2Client client(proxy->redirectPort());
    const int32_t id = client.request("GET", "/api/v1/canvases/c1/widgets?subscribe=true");
    ASSERT_TRUE(client.untilBody(id, "{\"first\":1}\n"));
    ASSERT_TRUE(api.waitForStreams(1));
    client.cancel(id);
    ASSERT_TRUE(client.ping());
    EXPECT_TRUE(api.waitForStreamClosed(0));
    EXPECT_TRUE(LogRecorder::instance().waitFor(
        "debug", "[apiProxy] GET /api/v1/canvases/c1/widgets?subscribe=true abandoned: client disconnected (stream "
                 "closed: "));
}


using ProxyH2cUpload = RestBehindProxy;

// An upload far larger than memory, of no declared length, streams through the stream's window to
// the real front end, which reads it whole (its padding part is no field of the route and dropped).
TEST_F(ProxyH2cUpload, AGibibyteStreamsThroughWithTheServersMemoryBounded)
{
    stub_answer_inline(R"({"id":"n1"})", -1, nullptr);
    RunningProxy proxy(settings(R"("HTTPRedirectEnabled":true,"HTTPRedirectPort":0)"));
    const std::string boundary = "h2B0undary";
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n"
                             "{\"upload_type\":\"Note\"}\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"pad\"; filename=\"pad.bin\"\r\n\r\n";
    RssSampler rss;
    H2Client client(proxy.redirectPort());
    const int32_t id = client.upload("/api/v1/canvases/c1/uploads-folder", "multipart/form-data; boundary=" + boundary,
                                     head, kLargeUpload, "\r\n--" + boundary + "--\r\n");
    ASSERT_TRUE(client.untilClosed(id));
    const long growth = rss.growthMiB();
    EXPECT_EQ(client.answer(id).status, "200") << client.answer(id).body;
    if (!kSanitized) {
        EXPECT_LE(growth, 64) << "MiB of resident memory more while " << (kLargeUpload >> 20) << " MiB went through";
    }
    ASSERT_TRUE(stub_wait_calls(1, 20000));
    EXPECT_STREQ(stub_call(0).op, "create_element");
}

struct BrokenOpening
{
    const char* name;
    std::string bytes;
    uint32_t goaway; // refused with a GOAWAY of this error; 0: closed without an answer
};

class ProxyH2cBrokenOpening : public ProxyH2c, public ::testing::WithParamInterface<BrokenOpening>
{
};

TEST_P(ProxyH2cBrokenOpening, IsRefused)
{
    TcpClient client("127.0.0.1", proxy->redirectPort());
    client.send(GetParam().bytes);
    const std::string answer = client.readToEnd();
    if (!GetParam().goaway) {
        EXPECT_EQ(answer, "");
    } else {
        const std::vector<H2Wire::Frame> frames = H2Wire::framesOf(answer);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().type, NGHTTP2_GOAWAY);
        EXPECT_EQ(frames.back().goawayError, GetParam().goaway);
    }
    EXPECT_TRUE(api.requests().empty());
}

using H2Wire::kPreface;
const std::string kSettings("\0\0\0\4\0\0\0\0\0", 9);

INSTANTIATE_TEST_SUITE_P(
    Openings, ProxyH2cBrokenOpening,
    ::testing::Values(BrokenOpening{"MagicWithAnotherEnd", "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", 0},
                      // The first frame must be the client's settings.
                      BrokenOpening{"PingBeforeSettings", kPreface + std::string("\0\0\10\6\0\0\0\0\0", 9) + "12345678",
                                    NGHTTP2_PROTOCOL_ERROR},
                      // Settings whose length is not a multiple of six.
                      BrokenOpening{"ShortSettings", kPreface + std::string("\0\0\3\4\0\0\0\0\0abc", 12),
                                    NGHTTP2_FRAME_SIZE_ERROR},
                      // Data on stream 0, and headers whose block is not HPACK.
                      BrokenOpening{"DataOnStreamZero", kPreface + kSettings + std::string("\0\0\2\0\1\0\0\0\0hi", 11),
                                    NGHTTP2_PROTOCOL_ERROR},
                      BrokenOpening{"BrokenHeaderBlock",
                                    kPreface + kSettings + std::string("\0\0\4\1\5\0\0\0\1\xff\xff\xff\xff", 13),
                                    NGHTTP2_COMPRESSION_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

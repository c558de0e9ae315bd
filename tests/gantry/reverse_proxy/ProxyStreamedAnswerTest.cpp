// A streamed REST answer through the proxy over HTTP/1.1, decoded chunk by chunk as a client does:
// every piece arrives, whether the back end's first chunk came in one read with its head or after
// it, and the answer ends only when the back end ends it.
#include "GatewayFixture.h"

#include <optional>

namespace {

// Reads one line ending in CRLF, without it; nullopt when the peer closes first.
std::optional<std::string> readLine(TcpClient& client)
{
    std::string line;
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        const std::string more = client.read(1);
        if (more.empty())
            return std::nullopt;
        line += more;
    }
    line.resize(line.size() - 2);
    return line;
}

struct Body
{
    std::string data;
    bool ended = false; // the last chunk came
    bool broken = false; // the framing was not chunked, or the connection closed inside it
};

// Decodes chunks until the body holds at least `size` bytes or the last chunk comes.
void readChunks(TcpClient& client, Body& body, size_t size)
{
    while (!body.ended && !body.broken && body.data.size() < size) {
        const std::optional<std::string> head = readLine(client);
        if (!head || head->empty()) {
            body.broken = true;
            return;
        }
        const size_t length = std::stoul(*head, nullptr, 16);
        if (length == 0) {
            body.ended = readLine(client) == std::string();
            body.broken = !body.ended;
            return;
        }
        const std::string data = client.read(length);
        body.data += data;
        if (data.size() != length || readLine(client) != std::string())
            body.broken = true;
    }
}

struct StreamCase
{
    const char* name;
    const char* withHead; // the back end's first chunk, sent in one piece with its head
};

class ProxyStreamedAnswer : public GatewayRoutes, public ::testing::WithParamInterface<StreamCase>
{
protected:
    std::string extraSettings() const override { return R"("RestapiPort":)" + std::to_string(api.port()); }
};

TEST_P(ProxyStreamedAnswer, EveryPieceReachesTheClientUntilTheBackEndEnds)
{
    const std::string first = GetParam().withHead;
    api.on("/api/v1/canvases/", [first](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, first, "application/x-ndjson", true};
    });
    TcpClient client("127.0.0.1", proxy->port());
    client.send("GET /api/v1/canvases/c1/widgets?subscribe=true HTTP/1.1\r\nHost: proxy.test\r\n"
                "Private-Token: t\r\n\r\n");
    ASSERT_TRUE(api.waitForStreams(1));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        ASSERT_FALSE(more.empty()) << head;
        head += more;
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;

    Body body;
    std::string expected = first;
    if (expected.empty()) {
        expected = "{\"first\":1}\n";
        api.write(0, expected);
    }
    readChunks(client, body, expected.size());
    EXPECT_EQ(body.data, expected);
    ASSERT_FALSE(body.ended) << "the answer ended before the back end ended it";
    ASSERT_FALSE(body.broken);

    api.write(0, "{\"second\":2}\n");
    expected += "{\"second\":2}\n";
    readChunks(client, body, expected.size());
    EXPECT_EQ(body.data, expected);
    EXPECT_FALSE(body.ended);

    api.endStream(0);
    readChunks(client, body, expected.size() + 1);
    EXPECT_TRUE(body.ended);
    EXPECT_FALSE(body.broken);
    EXPECT_EQ(body.data, expected);
}

INSTANTIATE_TEST_SUITE_P(FirstChunk, ProxyStreamedAnswer,
                         ::testing::Values(StreamCase{"InTheHeadsRead", "{\"first\":1}\n"},
                                           StreamCase{"AfterTheHead", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

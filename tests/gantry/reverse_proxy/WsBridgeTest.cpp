// The WebSocket bridge on "/ws": canvas rooms over the REST API's change streams, bad commands,
// and the media relay to a stand-in media service.
#include "GatewayFixture.h"
#include "WsClient.h"

#include "support/StubMediaService.h"


namespace {

using namespace std::chrono_literals;

std::string widgets(const std::string& canvas)
{
    return "/api/v1/canvases/" + canvas + "/widgets?subscribe=true&annotations=1";
}

class WsBridge : public GatewayRoutes
{
protected:
    void SetUp() override
    {
        api.on("/api/v1/canvases/", [](const ScriptedApi::Request& r) {
            if (r.headers.count("private-token") && r.headers.at("private-token") == "refused")
                return ScriptedApi::Reply{401, "{\"msg\":\"no\"}"};
            return ScriptedApi::Reply{200, "", "application/x-ndjson", true};
        });
        GatewayRoutes::SetUp();
    }
    std::string join(const std::string& canvas, const std::string& token) const
    {
        return R"({"action":"join","canvasId":")" + canvas + R"(","token":")" + token + "\"}";
    }
};

TEST_F(WsBridge, BadCommandsAreAnsweredAndTheSocketStays)
{
    WsClient ws(proxy->port());
    const struct
    {
        const char* message;
        const char* answer;
    } cases[] = {
        {"not json", R"({"message":"Invalid message format","type":"error"})"},
        {"[1]", R"({"message":"Invalid message format","type":"error"})"},
        {R"({"canvasId":"c"})", R"({"message":"Invalid message format","type":"error"})"},
        {R"({"action":7})", R"({"message":"Invalid message format","type":"error"})"},
        {R"({"action":"join"})", R"({"message":"canvasId required","type":"error"})"},
        {R"({"action":"dance"})", R"({"message":"unknown action","type":"error"})"},
    };
    for (const auto& c : cases) {
        ws.send(c.message);
        EXPECT_EQ(ws.read().value_or("none"), c.answer) << c.message;
    }
    // No answer at all: a leave without canvas, signalling without a media address.
    ws.send(R"({"action":"leave"})");
    ws.send(R"({"action":"signaling","peerId":"p","payload":{"a":1}})");
    ws.send(R"({"action":"dance"})");
    EXPECT_EQ(ws.read().value_or("none"), R"({"message":"unknown action","type":"error"})");
}

TEST_F(WsBridge, RoomsShareAStreamPerTokenAndClassifyTheRecords)
{
    WsClient a(proxy->port()), b(proxy->port()), c(proxy->port());
    a.send(join("c/1?x", "tok"));
    ASSERT_TRUE(api.waitForStreams(1));
    b.send(join("c/1?x", "tok"));
    c.send(join("c/1?x", "other"));
    ASSERT_TRUE(api.waitForStreams(2));
    // A socket's messages are taken in order: b is in the room once its next message is answered.
    b.send("not json");
    ASSERT_EQ(b.read().value_or("none"), R"({"message":"Invalid message format","type":"error"})");
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u) << "two tokens, two streams";
    EXPECT_EQ(requests[0].target, widgets("c%2F1%3Fx"));
    EXPECT_EQ(requests[0].headers.at("private-token"), "tok");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/x-ndjson");
    EXPECT_EQ(requests[1].headers.at("private-token"), "other");

    // Two records split in the middle of a line, an array of three, blank and broken lines.
    api.write(0, R"({"widget_type":"SharedCanvas","state":"deleted","n":1.50})"
                 "\r\n\n   \n{\"widget_type\":\"Anno");
    api.write(0, "tation\",\"state\":\"deleted\"}\nnot json\n"
                 R"([{"widget_type":"Note","z":1,"a":2},{"widget_type":"CanvasBackground"},7])" "\n"
                 R"({"widget_type":"Annotation"})" "\n"
                 R"({"state":"live"})" "\n");
    const std::vector<std::string> expected = {
        R"({"canvasId":"c/1?x","data":{"n":1.5,"state":"deleted","widget_type":"SharedCanvas"},"type":"canvas:update"})",
        R"({"canvasId":"c/1?x","data":{"state":"deleted","widget_type":"Annotation"},"type":"annotation:delete"})",
        R"({"canvasId":"c/1?x","data":{"a":2,"widget_type":"Note","z":1},"type":"widget:update","widgetType":"Note"})",
        R"({"canvasId":"c/1?x","data":{"widget_type":"CanvasBackground"},"type":"canvas:background"})",
        R"({"canvasId":"c/1?x","data":7,"type":"widget:update"})",
        R"({"canvasId":"c/1?x","data":{"widget_type":"Annotation"},"type":"annotation:create"})",
        R"({"canvasId":"c/1?x","data":{"state":"live"},"type":"widget:update","widgetType":""})",
    };
    for (WsClient* client : {&a, &b})
        for (const std::string& e : expected)
            EXPECT_EQ(client->read().value_or("none"), e);

    api.write(1, R"({"widget_type":"Note","state":"deleted"})" "\n");
    EXPECT_EQ(c.read().value_or("none"),
              R"({"canvasId":"c/1?x","data":{"state":"deleted","widget_type":"Note"},"type":"widget:delete","widgetType":"Note"})");
}

TEST_F(WsBridge, LastLeaveCancelsTheStreamAndALaterJoinOpensANewOne)
{
    WsClient a(proxy->port()), b(proxy->port());
    a.send(join("c1", "t"));
    b.send(join("c1", "t"));
    ASSERT_TRUE(api.waitForStreams(1));
    a.send(R"({"action":"leave","canvasId":"c1"})");
    b.close(); // the socket's clean-up leaves too
    ASSERT_TRUE(api.waitForStreamClosed(0));
    a.send(join("c1", "t"));
    ASSERT_TRUE(api.waitForStreams(2));
    api.write(1, "{\"widget_type\":\"Note\"}\n");
    EXPECT_EQ(a.read().value_or("none"), R"({"canvasId":"c1","data":{"widget_type":"Note"},"type":"widget:update","widgetType":"Note"})");
}

TEST_F(WsBridge, StreamFailuresAreReportedAndTheRoomGoes)
{
    WsClient a(proxy->port());
    a.send(join("c1", "refused"));
    EXPECT_EQ(a.read().value_or("none"),
              R"({"canvasId":"c1","message":"Upstream returned non-2xx for canvas c1","type":"error"})");
    a.send(join("c1", "refused"));
    EXPECT_EQ(a.read().value_or("none"),
              R"({"canvasId":"c1","message":"Upstream returned non-2xx for canvas c1","type":"error"})")
        << "the failed room went, so the join asks again";
    EXPECT_EQ(api.requests().size(), 2u);

    a.send(join("c2", "t"));
    ASSERT_TRUE(api.waitForStreams(1));
    api.write(0, "{\"msg\":\"Invalid token\"}\n{\"widget_type\":\"Note\"}\n");
    EXPECT_EQ(a.read().value_or("none"), R"({"canvasId":"c2","message":"Invalid token","type":"error"})");
    EXPECT_EQ(a.read().value_or("none"), R"({"canvasId":"c2","data":{"widget_type":"Note"},"type":"widget:update","widgetType":"Note"})")
        << "the stream reads on";
    api.write(0, "{\"widget_type\":\"Unfinished\"}");
    api.endStream(0);
    EXPECT_EQ(a.read().value_or("none"), R"({"canvasId":"c2","message":"Upstream stream ended for canvas c2","type":"error"})")
        << "the last line without a line feed is not delivered";
    a.send(join("c2", "t"));
    EXPECT_TRUE(api.waitForStreams(2)) << "a new join opens a new stream";
}

TEST_F(WsBridge, OverlongMessageEndsTheConnectionAndItsCleanUpLeavesTheRoom)
{
    WsClient a(proxy->port());
    a.send(join("c1", "t"));
    ASSERT_TRUE(api.waitForStreams(1));
    a.send(std::string(40000, ' '));
    EXPECT_TRUE(a.waitForClose());
    EXPECT_TRUE(api.waitForStreamClosed(0));
}

TEST_F(WsBridge, StopEndsEverySocketAndItsRooms)
{
    WsClient a(proxy->port());
    a.send(join("c1", "t"));
    ASSERT_TRUE(api.waitForStreams(1));
    EXPECT_EQ(proxy->stop(), 0);
    EXPECT_TRUE(a.waitForClose());
    EXPECT_TRUE(api.waitForStreamClosed(0));
}

class WsMedia : public WsBridge
{
protected:
    std::string extraSettings() const override { return R"("BreviaMediaURL":")" + media.url("/rtc?room=r1") + "\""; }
    TestSupport::StubMediaService media;
};

TEST_F(WsMedia, PayloadsGoOutUnchangedAndMessagesComeBack)
{
    WsClient ws(proxy->port());
    ws.send(R"({"action":"signaling","peerId":"","payload":{"a":1}})");
    ws.send(R"({"action":"signaling","peerId":"p 1&2"})");
    ws.send(R"({"action":"signaling","peerId":"p 1&2","payload":{"b" : 1.50, "a":[1,2]}})");
    ws.send(R"({"action":"signaling","peerId":"ignored","payload":"second"})");
    ASSERT_TRUE(media.waitForFrames(2));
    EXPECT_EQ(media.targets().at(0), "/rtc?room=r1&peerId=p+1%262");
    EXPECT_EQ(media.frames().at(0), R"({"b" : 1.50, "a":[1,2]})");
    EXPECT_EQ(media.frames().at(1), R"("second")");
    EXPECT_EQ(media.connectionCount(), 1u);

    media.send(0, R"({"z":1,"y":{"x":2}})");
    media.send(0, "not json");
    media.send(0, R"([3])");
    EXPECT_EQ(ws.read().value_or("none"), R"({"payload":{"y":{"x":2},"z":1},"type":"signaling"})");
    EXPECT_EQ(ws.read().value_or("none"), R"({"payload":[3],"type":"signaling"})");
}

TEST_F(WsMedia, ServiceClosingSendsOneNoticeAndTheNextSignalConnectsAgain)
{
    WsClient ws(proxy->port());
    ws.send(R"({"action":"signaling","peerId":"p","payload":1})");
    ASSERT_TRUE(media.waitForFrames(1));
    media.closeConnection(0);
    EXPECT_EQ(ws.read().value_or("none"), R"({"reason":"upstream-closed","type":"signaling-closed"})");
    ws.send(R"({"action":"signaling","peerId":"p","payload":2})");
    ASSERT_TRUE(media.waitForFrames(2));
    EXPECT_EQ(media.connectionCount(), 2u);
    EXPECT_EQ(media.frames().at(1), "2");
    ws.send(R"({"action":"dance"})");
    EXPECT_EQ(ws.read().value_or("none"), R"({"message":"unknown action","type":"error"})")
        << "exactly one notice came";
}

TEST_F(WsMedia, ClosingTheClientClosesTheMediaConnectionWithoutNotice)
{
    {
        WsClient ws(proxy->port());
        ws.send(R"({"action":"signaling","peerId":"p","payload":1})");
        ASSERT_TRUE(media.waitForFrames(1));
        ws.close();
        EXPECT_TRUE(ws.waitForClose());
    }
    EXPECT_TRUE(LogRecorder::instance().waitFor("debug", "DONE Proxyfying"));
}

class WsApiDown : public WsBridge
{
protected:
    std::string apiBase() const override { return "http://127.0.0.1:1"; }
};

TEST_F(WsApiDown, FailedJoinIsReportedToTheJoinerAndTheNextJoinTriesAgain)
{
    WsClient ws(proxy->port());
    for (int i = 0; i < 2; ++i) {
        ws.send(join("c1", "t"));
        const std::string answer = ws.read().value_or("none");
        EXPECT_EQ(answer.rfind(R"({"message":"Failed to join canvas: Get \"http://127.0.0.1:1/api/v1/canvases/c1/widgets?subscribe=true\u0026annotations=1\": dial tcp 127.0.0.1:1: )", 0), 0u) << answer;
    }
}

class WsMediaDown : public WsBridge
{
protected:
    std::string extraSettings() const override { return R"("BreviaMediaURL":"ws://127.0.0.1:1/rtc")"; }
};

TEST_F(WsMediaDown, UnreachableServiceIsReportedAndTriedAgain)
{
    WsClient ws(proxy->port());
    for (int i = 0; i < 2; ++i) {
        ws.send(R"({"action":"signaling","peerId":"p","payload":1})");
        EXPECT_EQ(ws.read().value_or("none"), R"({"reason":"upstream-unreachable","type":"signaling-closed"})");
    }
}

} // namespace

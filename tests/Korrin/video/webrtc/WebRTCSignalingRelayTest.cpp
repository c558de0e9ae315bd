// The signalling relay on its own against the stub media service: addresses, the join message, the
// relayed and received forms, and what happens when the service is not there.
#include "video/WebRTCSignalingRelay.h"

#include "support/StubMediaService.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using Korrin::WebRTCSignalingRelay;
using TestSupport::StubMediaService;
using TestSupport::waitFor;
namespace json = boost::json;

// What the relay's callables received, from the relay's network thread.
struct Received {
    // Guards events, which the network thread appends to while the test thread polls.
    std::mutex mutex;
    std::vector<std::string> events;

    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so that callers can compare it while further events
    // arrive.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// The callables keep a reference to received, so it must outlive the relay. The tests declare it
// before the relay, which is therefore destroyed first.
std::unique_ptr<WebRTCSignalingRelay> makeRelay(const std::string& url, const QByteArray& canvasId, Received& received)
{
    return std::make_unique<WebRTCSignalingRelay>(
        WebRTCSignalingRelay::Config{QByteArray::fromStdString(url), canvasId},
        [&received](uint32_t connectionId, uint32_t wireId, const QByteArray& payload) {
            received.add("response " + std::to_string(connectionId) + " " + std::to_string(wireId) + " " +
                         payload.toStdString());
        },
        [&received](const QByteArray& nodeId, const QByteArray& peerId, const QByteArray& producerId,
                    const QByteArray& kind, bool available) {
            // Fields are joined by single spaces even when empty: a closed producer with only an
            // id becomes "closed   x9 ", with the gaps of the missing node and peer and a trailing
            // space for the kind.
            received.add(std::string(available ? "available " : "closed ") + nodeId.toStdString() + " " +
                         peerId.toStdString() + " " + producerId.toStdString() + " " + kind.toStdString());
        });
}

TEST(WebRTCSignalingRelay, PeerIdReplacesTheQueryAndJoinsTheRoom)
{
    // The peer id is percent-encoded in the address but stays raw in the join message: "a b/c"
    // gives a%20b%2Fc in the target and "a b/c" in the JSON. An empty canvas id leaves path and
    // query as they were.
    const struct {
        QByteArray canvasId;
        std::string path;
        std::string target;
        std::string join; // empty: no join message
    } rows[] = {
        {"abc", "/rtc?x=1", "/rtc?peerId=server-relay-abc",
         R"({"canvasId":"abc","peerId":"server-relay-abc","requestId":"relay-join","type":"join-room"})"},
        {"a b/c", "/", "/?peerId=server-relay-a%20b%2Fc",
         R"({"canvasId":"a b/c","peerId":"server-relay-a b/c","requestId":"relay-join","type":"join-room"})"},
        {"", "/keep?q=1", "/keep?q=1", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        // A new stub per row starts with no recorded targets or frames, so the indexes and counts
        // below belong to this row alone.
        StubMediaService stub;
        Received received;
        auto relay = makeRelay(stub.url(row.path), row.canvasId, received);
        ASSERT_TRUE(relay->start());
        ASSERT_TRUE(waitFor([&] { return relay->isConnected(); }));
        ASSERT_EQ(stub.targets(), std::vector<std::string>{row.target});
        // A message longer than one WebSocket write must not wait for the service's delayed ACK.
        EXPECT_EQ(stub.clientNoDelay(), std::vector<int>{1});
        EXPECT_EQ(stub.hostHeaders()[0], "127.0.0.1:" + std::to_string(stub.port()));
        // A relayed message after the join shows that no join came when none is expected.
        relay->relayToMedia(12, 3, R"({"type":"offer"})");
        // In the row without a join, a stray one would go out first: either two frames are found,
        // or the last frame is not the relayed message.
        const size_t expected = row.join.empty() ? 1 : 2;
        ASSERT_TRUE(stub.waitForFrames(expected));
        const std::vector<std::string> frames = stub.frames();
        ASSERT_EQ(frames.size(), expected);
        if (!row.join.empty()) {
            // Both sides are parsed before comparing, so key order and spacing do not matter.
            EXPECT_EQ(json::parse(frames[0]), json::parse(row.join));
        }
        // The payload is embedded as a JSON object, not as a quoted string.
        EXPECT_EQ(json::parse(frames.back()), json::parse(R"({"connId":12,"docWireId":3,"payload":{"type":"offer"}})"));
    }
}

TEST(WebRTCSignalingRelay, ServiceMessagesReachTheirCallables)
{
    StubMediaService stub;
    Received received;
    auto relay = makeRelay(stub.url(), "doc", received);
    relay->start();
    // Relaying before the connection stands would drop the messages, and the wait for three frames
    // would fail.
    ASSERT_TRUE(waitFor([&] { return relay->isConnected(); }));
    // An array and unparsable text are both relayed with an empty object as payload. The join is
    // frame 0, so these two are frames 1 and 2.
    relay->relayToMedia(1, 2, "[1,2]");
    relay->relayToMedia(1, 2, "not json");
    ASSERT_TRUE(stub.waitForFrames(3));
    EXPECT_EQ(json::parse(stub.frames()[1]), json::parse(R"({"connId":1,"docWireId":2,"payload":{}})"));
    EXPECT_EQ(json::parse(stub.frames()[2]), json::parse(R"({"connId":1,"docWireId":2,"payload":{}})"));

    // Ids that are not integers ("12", 3.5) become 0 and a payload that is not an object becomes
    // {}. A non-empty nodeId in appData wins over the outer one (red, not blue); an empty one, or
    // appData that is no object, falls back to the outer one. When type and action disagree,
    // action decides, as for x4.
    const char* messages[] = {
        R"({"action":"signaling-response","connId":12,"docWireId":3,"payload":{"type":"answer"}})",
        R"({"action":"signaling-response","connId":"12","docWireId":3.5,"payload":[1]})",
        R"({"type":"new-producer","peerId":"p","producerId":"x1","kind":"video","appData":{"nodeId":"red"},"nodeId":"blue"})",
        R"({"type":"new-producer","peerId":"p","producerId":"x2","kind":"video","appData":{"nodeId":""},"nodeId":"blue"})",
        R"({"action":"producer-available","peerId":"q","producerId":"x3","kind":"video","appData":"green","nodeId":"green"})",
        R"({"type":"producer-closed","action":"producer-available","peerId":"p","producerId":"x4","nodeId":"amber"})",
        R"({"action":"producer-closed","peerId":"p","producerId":"x1","appData":{"nodeId":"red"},"kind":"video"})",
        "not json", "[1]", R"({"type":"join-room","requestId":"relay-join"})",
        R"({"type":"producer-closed","producerId":"x9"})",
    };
    for (const char* message : messages)
        stub.send(0, message);
    // Eleven messages give eight events: the unparsable text, the array and the echoed join-room
    // are ignored. Closed events leave the kind empty even when the message names one, as for x1.
    const std::vector<std::string> expected = {
        R"(response 12 3 {"type":"answer"})", "response 0 0 {}", "available red p x1 video",
        "available blue p x2 video", "available green q x3 video", "available amber p x4 ",
        "closed red p x1 ", "closed   x9 ",
    };
    // The last message sent produces an event, so reaching the full count in order shows that the
    // ignored ones before it were passed over.
    ASSERT_TRUE(waitFor([&] { return received.snapshot().size() >= expected.size(); }));
    EXPECT_EQ(received.snapshot(), expected);
}

TEST(WebRTCSignalingRelay, WithoutServiceMessagesAreDroppedAndNothingReconnects)
{
    // No address: nothing is tried.
    {
        TestSupport::TraceCapture trace;
        Received received;
        auto relay = makeRelay("", "doc", received);
        // start() reports the empty address by its return value, and the relay can still be called
        // afterwards: the next message is dropped with a log line.
        EXPECT_FALSE(relay->start());
        relay->relayToMedia(1, 1, "{}");
        EXPECT_EQ(trace.count("WebRTCSignalingRelay: empty media service URL"), 1);
        EXPECT_EQ(trace.count("WebRTCSignalingRelay: not connected, dropping signaling message"), 1);
    }
    // Nobody listens: the error is logged and messages are dropped, not queued.
    {
        // Finds a port without a listener: binding to port 0 lets the system choose one,
        // getsockname reads it back, and the socket is closed without ever listening.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        TestSupport::TraceCapture trace;
        Received received;
        auto relay = makeRelay("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "doc", received);
        // True means only that the attempt has begun. The failed connect shows up later, in the
        // trace.
        EXPECT_TRUE(relay->start());
        // Matches just the fixed start of the line, since the system's error text follows it.
        // Waiting here ensures that the attempt has failed before the next message is relayed.
        EXPECT_TRUE(trace.waitFor("WebRTCSignalingRelay: WebSocket error: connect: ", 20000)) << trace.text().constData();
        relay->relayToMedia(1, 1, "{}");
        EXPECT_EQ(trace.count("WebRTCSignalingRelay: not connected, dropping signaling message"), 1);
        EXPECT_FALSE(relay->isConnected());
    }
    // The service goes away: the relay stays disconnected for good.
    {
        StubMediaService stub;
        TestSupport::TraceCapture trace;
        Received received;
        auto relay = makeRelay(stub.url(), "doc", received);
        relay->start();
        ASSERT_TRUE(waitFor([&] { return relay->isConnected(); }));
        stub.closeConnection(0);
        // The relay notices the closed connection on its own thread. Without this wait the next
        // message might still be written to the old connection instead of being dropped.
        ASSERT_TRUE(waitFor([&] { return !relay->isConnected(); }));
        relay->relayToMedia(1, 1, "{}");
        EXPECT_EQ(trace.count("WebRTCSignalingRelay: not connected, dropping signaling message"), 1);
        // A reconnect would have raised this to 2.
        EXPECT_EQ(stub.connectionCount(), 1u);
        relay->stop();
        // A second stop must do no harm, here on a relay whose connection had already gone before
        // the first.
        relay->stop();
    }
}

} // namespace

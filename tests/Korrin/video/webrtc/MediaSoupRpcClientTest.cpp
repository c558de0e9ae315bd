/*
 * Runs the WebSocket signalling client against stub services and raw sockets, and checks the
 * frames it sends, how it reads replies and notifications, and the error text each kind of failure
 * gives. The client calls back from its own network thread, so Events collects what it reports
 * under one mutex and lets the test thread wait for it. A typical test starts a stub, connects
 * through config() and openClient(), waits for the connection, sends requests with replyInto(slot)
 * and then reads reply(slot). Events is declared before its client in these tests, because the
 * client's callbacks keep a pointer or reference to it.
 */
#include "video/MediaServiceUrl.h"
#include "video/MediaSoupRpcClient.h"

#include "support/StubMediaService.h"
#include "support/TraceCapture.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

using Korrin::MediaServiceUrl;
using Korrin::MediaSoupRpcClient;
using TestSupport::StubMediaService;
namespace json = boost::json;
using namespace std::chrono_literals;

// What the client reported, from its network thread.
class Events
{
public:
    // Both members are kept because one reply can fill both: an answer with error "no room" and
    // data 7 arrives as exactly that pair.
    struct Reply {
        json::value data;
        std::string error;
    };

    // The callback holds this object's address, so the Events must outlive the request. Replies
    // are appended rather than overwritten, so a request answered twice shows up as a replyCount()
    // of 2.
    MediaSoupRpcClient::ResultCallback replyInto(size_t slot)
    {
        return [this, slot](const json::value& data, const std::string& error) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Replies may come in any slot order. If slot 1 is answered first, the vector grows to
            // two entries and slot 0 stays empty, which is why reply() checks for an empty slot as
            // well as for the size.
            if (m_replies.size() <= slot)
                m_replies.resize(slot + 1);
            m_replies[slot].push_back({data, error});
            m_changed.notify_all();
        };
    }
    void disconnected(const std::string& reason)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disconnects.push_back(reason);
        m_changed.notify_all();
    }
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(text);
        m_changed.notify_all();
    }
    void connected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = true;
        m_changed.notify_all();
    }

    // The first reply to the request of a slot; a failed wait gives the error text "(no reply)".
    Reply reply(size_t slot, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition variable is shared by every kind of event, so the predicate is what ties a
        // wake-up to this slot. It is also tested with a timeout of 0ms, which lets a test assert
        // that the reply is already there.
        if (!m_changed.wait_for(lock, timeout, [&] { return m_replies.size() > slot && !m_replies[slot].empty(); }))
            return {nullptr, "(no reply)"};
        // Copied while the lock is held, since a later reply may resize the vector from the
        // network thread.
        return m_replies[slot].front();
    }
    size_t replyCount(size_t slot)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_replies.size() > slot ? m_replies[slot].size() : 0;
    }
    // With the default atLeast of 0 the condition holds at once and this is a plain snapshot. A
    // wait that runs out returns whatever has been gathered, so callers must check the size before
    // indexing. The list is never cleared: it holds the whole history in order.
    std::vector<std::string> disconnects(size_t atLeast = 0, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_disconnects.size() >= atLeast; });
        return m_disconnects;
    }
    // Works as disconnects() does: it waits for a minimum count, then returns all notes so far,
    // possibly fewer than asked for after a timeout.
    std::vector<std::string> notes(size_t atLeast = 0, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_notes.size() >= atLeast; });
        return m_notes;
    }
    // Tells whether the connection was ever made, not whether it still stands: disconnected() does
    // not reset the flag.
    bool waitConnected(std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_connected; });
    }

private:
    // Guards all the fields below; each change to them is followed by a notify_all on m_changed.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<Reply>> m_replies;
    std::vector<std::string> m_disconnects;
    std::vector<std::string> m_notes;
    bool m_connected = false;
};

MediaSoupRpcClient::Config config(const std::string& url)
{
    MediaSoupRpcClient::Config c;
    c.wsUrl = url;
    c.peerId = "peer-1";
    c.canvasId = "canvas-1";
    // Long enough that a request does not time out by accident; tests of the timeout itself lower
    // it.
    c.requestTimeoutMs = 20000;
    c.verifyTls = true;
    // DefaultLimitsEndStalledAttempts measures elapsed time against this value and the handshake
    // limit below, so changing either means changing that test.
    c.connectTimeoutMs = 15000;
    c.wsHandshakeTimeoutMs = 30000;
    return c;
}

// The handlers are set before open(), because the network thread may report success or failure at
// any moment after it. Tests that need notification handlers or their own disconnect handler build
// the client themselves for the same reason.
std::shared_ptr<MediaSoupRpcClient> openClient(const MediaSoupRpcClient::Config& c, Events& events)
{
    auto client = MediaSoupRpcClient::create(c);
    client->setOnConnected([&events] { events.connected(); });
    client->setOnDisconnected([&events](const std::string& reason) { events.disconnected(reason); });
    client->open();
    return client;
}

// A nested array of the given depth, inside the reply object (one more level).
std::string nested(int depth)
{
    // A depth of 2 gives "[[]]".
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned. A text shorter than the prefix gives npos and thus false.
    return text.rfind(prefix, 0) == 0;
}

// The rows fix these rules: the URL's own query is dropped in favour of peerId, a missing path
// becomes "/", the port defaults to 443 or 80 by scheme, an IPv6 host keeps its brackets, and the
// host text carries a port where the URL writes one.
TEST(MediaServiceUrl, AddressesSplitIntoTargetAndHost)
{
    const struct {
        std::string url;
        bool tls;
        std::string port;
        std::string target;
        std::string host;
    } rows[] = {
        {"ws://media.test:4443/rtc?x=1", false, "4443", "/rtc?peerId=p", "media.test:4443"},
        {"wss://media.test", true, "443", "/?peerId=p", "media.test"},
        {"ws://media.test", false, "80", "/?peerId=p", "media.test"},
        {"wss://media.test:80/a/b", true, "80", "/a/b?peerId=p", "media.test:80"},
        {"ws://[::1]:9/", false, "9", "/?peerId=p", "[::1]:9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const MediaServiceUrl url = MediaServiceUrl::parse(row.url);
        ASSERT_FALSE(url.error);
        EXPECT_EQ(url.tls, row.tls);
        EXPECT_EQ(url.port, row.port);
        EXPECT_EQ(url.targetForPeer("p"), row.target);
        EXPECT_EQ(url.hostHeader(), row.host);
    }
    EXPECT_EQ(MediaServiceUrl::parse("ws://:8080/x").error, MediaServiceUrl::Error::MissingHost);
    EXPECT_EQ(MediaServiceUrl::parse("WS://h/").error, MediaServiceUrl::Error::BadScheme);
    EXPECT_EQ(MediaServiceUrl::parse("http://h/").error, MediaServiceUrl::Error::BadScheme);
    // Encoding goes byte by byte: é is the two UTF-8 bytes C3 A9 and becomes "%C3%A9". The slash
    // is encoded too, while "-._~", letters and digits stay.
    EXPECT_EQ(MediaServiceUrl::percentEncode("a b/\xc3\xa9-._~Z9"), "a%20b%2F%C3%A9-._~Z9");
}

TEST(MediaSoupRpcClient, RequestEnvelopeAndHandshakeAreTheProtocolsForms)
{
    StubMediaService stub;
    stub.replyWith("join-room", json::parse(R"({"routerRtpCapabilities":{"codecs":[]}})"));
    Events events;
    MediaSoupRpcClient::Config c = config(stub.url("/rtc?dropped=1"));
    // The blank, slash and non-ASCII letter must come out in two forms: unchanged in the JSON
    // frames, percent-encoded in the handshake target.
    c.peerId = "a b/\xc3\xa9";
    auto client = openClient(c, events);
    ASSERT_TRUE(events.waitConnected());
    EXPECT_TRUE(client->isConnected());
    client->request("join-room", json::parse(R"({"canvasId":"canvas-1","role":"producer"})"), events.replyInto(0));
    // The stub has no answer set for this type; only the frame that is sent matters here.
    client->request("create-transport", json::parse(R"({"direction":"send"})"), events.replyInto(1));
    const Events::Reply reply = events.reply(0);
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(json::serialize(reply.data), R"({"routerRtpCapabilities":{"codecs":[]}})");
    ASSERT_TRUE(stub.waitForFrames(2));
    const std::vector<std::string> frames = stub.frames();
    // Comparing the whole text fixes the key order as well as the values. The requestId is a
    // string that starts at "1", and peerId and canvasId appear both in the envelope and in its
    // payload.
    EXPECT_EQ(frames[0], R"({"action":"signaling","canvasId":"canvas-1","peerId":"a b/é","payload":{"type":"join-room",)"
                         R"("requestId":"1","peerId":"a b/é","canvasId":"canvas-1","data":{"canvasId":"canvas-1",)"
                         R"("role":"producer"}}})");
    EXPECT_NE(frames[1].find(R"("requestId":"2")"), std::string::npos);
    ASSERT_EQ(stub.targets().size(), 1u);
    EXPECT_EQ(stub.targets()[0], "/rtc?peerId=a%20b%2F%C3%A9");
    // Off the default port the Host header names the port too, as HTTP requires.
    EXPECT_EQ(stub.hostHeaders()[0], "127.0.0.1:" + std::to_string(stub.port()));
    client->close();
}

// The two nesting rows mark the limit on both sides: nested(31) plus the enclosing object makes 32
// levels and is read, while nested(32) makes 33 and the frame is skipped. Skipped frames leave the
// request pending, so the valid frame sent last still answers it.
TEST(MediaSoupRpcClient, RepliesAreReadInEveryForm)
{
    // Each row's frames are sent in answer to one request; "ID" stands for the request's id.
    const struct {
        const char* name;
        std::vector<std::string> frames;
        std::string data;
        std::string error;
    } rows[] = {
        {"object data", {R"({"requestId":"ID","data":{"a":[1,2]}})"}, R"({"a":[1,2]})", ""},
        {"object error without data", {R"({"requestId":"ID","error":{"code":5}})"}, "null", R"({"code":5})"},
        {"text error with data", {R"({"requestId":"ID","error":"no room","data":7})"}, "7", "no room"},
        {"null and empty errors", {R"({"requestId":"ID","error":null,"data":true})"}, "true", ""},
        {"empty error text", {R"({"requestId":"ID","error":""})"}, "null", ""},
        {"wrapped reply", {R"({"type":"signaling","payload":{"requestId":"ID"}})"}, "null", ""},
        {"malformed frames first",
         {"not json", "[1,2]", R"("text")", R"({"requestId":"ID",})",
          R"({"type":"signaling","payload":5})", "{\"requestId\":\"ID\",\"data\":" + nested(32) + "}",
          R"({"requestId":"ID","data":"last"})"},
         R"("last")", ""},
        {"deepest accepted nesting", {"{\"requestId\":\"ID\",\"data\":" + nested(31) + "}"}, nested(31), ""},
    };
    // One connection serves all rows, so a malformed frame that ended it would also fail the rows
    // after it and the isConnected() check.
    StubMediaService stub;
    Events events;
    auto client = openClient(config(stub.url()), events);
    ASSERT_TRUE(events.waitConnected());
    size_t slot = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> frames = row.frames;
        // The handler captures its own copy of the frames because the stub keeps it beyond this
        // pass of the loop.
        stub.on("probe", [frames](const json::object& request) {
            const std::string id(request.at("payload").at("requestId").as_string());
            std::vector<std::string> out;
            for (std::string frame : frames) {
                // The search is case-sensitive, so the "Id" in the key "requestId" is left alone:
                // for request 3, "requestId":"ID" becomes "requestId":"3". Resuming at the next
                // position steps past the digit just written.
                for (size_t at = frame.find("ID"); at != std::string::npos; at = frame.find("ID", at + 1))
                    frame.replace(at, 2, id);
                out.push_back(frame);
            }
            return out;
        });
        client->request("probe", json::object(), events.replyInto(slot));
        const Events::Reply reply = events.reply(slot);
        EXPECT_EQ(reply.error, row.error);
        EXPECT_EQ(json::serialize(reply.data), row.data);
        ++slot;
    }
    EXPECT_TRUE(client->isConnected());
    client->close();
    // Counted after close(), when the network thread has ended and no late second reply can still
    // arrive.
    for (size_t i = 0; i < slot; ++i)
        EXPECT_EQ(events.replyCount(i), 1u) << i;
}

// The first handler throws after writing its note, so the notes of the second prove that one
// failing handler neither stops the next nor ends the connection.
TEST(MediaSoupRpcClient, NotificationsReachEveryHandlerInOrder)
{
    StubMediaService stub;
    Events events;
    auto client = MediaSoupRpcClient::create(config(stub.url()));
    client->onNotification("new-producer", [&](const json::value& data) {
        events.note("first " + json::serialize(data));
        throw std::runtime_error("handler failure");
    });
    client->onNotification("new-producer", [&](const json::value& data) { events.note("second " + json::serialize(data)); });
    client->onNotification("signaling", [&](const json::value& data) { events.note("signaling " + json::serialize(data)); });
    client->setOnConnected([&] { events.connected(); });
    client->open();
    ASSERT_TRUE(events.waitConnected());
    stub.send(0, R"({"type":"new-producer","data":{"producerId":"p1"}})");
    // The wrapper is opened first: this reaches the "new-producer" handlers with null data, not
    // the "signaling" handler. Without a payload, as two messages further on, "signaling" counts
    // as an ordinary type.
    stub.send(0, R"({"type":"signaling","payload":{"type":"new-producer"}})");
    // A numeric requestId answers nothing: the message is a notification of its type.
    stub.send(0, R"({"requestId":1,"type":"new-producer","data":2})");
    stub.send(0, R"({"type":"signaling"})");
    // No handler is registered for this type, so it adds nothing to the expected notes.
    stub.send(0, R"({"type":"unknown","data":1})");
    const std::vector<std::string> expected = {
        R"(first {"producerId":"p1"})", R"(second {"producerId":"p1"})", "first null", "second null", "first 2",
        "second 2", "signaling null"};
    EXPECT_EQ(events.notes(expected.size()), expected);
    client->close();
}

// A port on 127.0.0.1 where nobody listens.
uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind() picks a free one, which getsockname() then
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket API holds the port in network byte order; callers put the number into a URL and
    // need host order.
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1 whose accept queue is full, so that a further connection attempt hangs.
class FullListener
{
public:
    // Nothing ever calls accept(), so the queue, at its smallest with a backlog of 0, fills up and
    // stays full. Four fillers are more than it holds.
    FullListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because the connects that no longer fit in the queue would otherwise
            // hang this constructor.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Kept open until the destructor, so that the fillers hold their places for as long as
            // the test needs the listener.
            m_fillers.push_back(fd);
        }
    }
    ~FullListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

// Each row breaks off at a different point: address check, name resolution, TCP connect, TLS
// handshake or WebSocket handshake. The request's error is the same in every case; the step is
// named only in the disconnect reason.
TEST(MediaSoupRpcClient, FailedConnectionsAreReportedWithTheirStep)
{
    StubMediaService wsStall;
    wsStall.setStall(StubMediaService::Stall::BeforeWsHandshake);
    StubMediaService tlsStall(StubMediaService::Transport::Tls);
    tlsStall.setStall(StubMediaService::Stall::AfterAccept);
    // It does not stall: its certificate is in no trust store, and config() leaves verification
    // on, so the handshake itself must fail.
    StubMediaService untrusted(StubMediaService::Transport::Tls);
    FullListener full;
    const std::string refused = "ws://127.0.0.1:" + std::to_string(closedPort()) + "/";
    const struct {
        std::string url;
        std::string reason; // the whole text, or its prefix when it ends in ": "
    } rows[] = {
        {"ws://:8080/x", "MediaSoupRpcClient: wsUrl missing host (ws://:8080/x)"},
        {"WS://127.0.0.1:1/", "MediaSoupRpcClient: wsUrl must start with ws:// or wss:// (WS://127.0.0.1:1/)"},
        {"http://127.0.0.1:1/", "MediaSoupRpcClient: wsUrl must start with ws:// or wss:// (http://127.0.0.1:1/)"},
        {"ws://127.0.0.1:notaport/", "resolve: "},
        {refused, "connect: "},
        {"ws://127.0.0.1:" + std::to_string(full.port()) + "/", "connect: "},
        {wsStall.url(), "ws handshake: "},
        {tlsStall.url(), "tls handshake: "},
        {untrusted.url(), "tls handshake: "},
    };
    std::vector<std::unique_ptr<Events>> events;
    std::vector<std::shared_ptr<MediaSoupRpcClient>> clients;
    // All clients are started before any is checked, so the stalled attempts run out their limits
    // side by side instead of one after the other.
    for (const auto& row : rows) {
        MediaSoupRpcClient::Config c = config(row.url);
        // Short limits for the rows that hang: the full listener and the two stalled stubs.
        c.connectTimeoutMs = 300;
        c.wsHandshakeTimeoutMs = 300;
        // Held by pointer because Events contains a mutex and cannot be moved, and because the
        // callbacks need its address to stay the same while the vector grows.
        events.push_back(std::make_unique<Events>());
        clients.push_back(openClient(c, *events.back()));
        // Requests are not held back while the connection is being made.
        clients.back()->request("join-room", json::object(), events.back()->replyInto(0));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].url);
        EXPECT_EQ(events[i]->reply(0).error, "disconnected");
        const std::vector<std::string> reasons = events[i]->disconnects(1);
        ASSERT_EQ(reasons.size(), 1u);
        // The length check comes first so that the subtraction cannot wrap around for a very short
        // text.
        if (rows[i].reason.size() > 2 && rows[i].reason.substr(rows[i].reason.size() - 2) == ": ") {
            EXPECT_TRUE(startsWith(reasons[0], rows[i].reason)) << reasons[0];
            // The prefix alone is not enough; some detail of the failure must follow it.
            EXPECT_GT(reasons[0].size(), rows[i].reason.size());
        } else {
            EXPECT_EQ(reasons[0], rows[i].reason);
        }
        EXPECT_FALSE(clients[i]->isConnected());
        clients[i]->close();
        // close() still reports "closed" after a failed attempt, as a second entry behind the
        // failure.
        EXPECT_EQ(events[i]->disconnects(), (std::vector<std::string>{reasons[0], "closed"}));
    }
}

TEST(MediaSoupRpcClient, TlsConnectsWhenTheCertificateIsTrustedOrVerificationIsOff)
{
    StubMediaService stub(StubMediaService::Transport::Tls);
    stub.replyWith("join-room", json::object());
    QTemporaryDir dir;
    const std::string caFile = dir.filePath("ca.pem").toStdString();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the client can read it.
    std::ofstream(caFile) << stub.certificatePem().toStdString();
    // The default trust store of OpenSSL follows SSL_CERT_FILE; set before the client's thread starts.
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    Events trusted;
    // The variable is removed again as soon as openClient() returns, so the test passes only if
    // the client has loaded its trust store by then.
    auto verifying = openClient(config(stub.url()), trusted);
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(trusted.waitConnected()) << (trusted.disconnects().empty() ? "" : trusted.disconnects()[0]);
    verifying->request("join-room", json::object(), trusted.replyInto(0));
    EXPECT_EQ(trusted.reply(0).error, "");
    verifying->close();

    TestSupport::TraceCapture trace;
    // SSL_CERT_FILE is no longer set, so the stub's certificate is unknown here and only verifyTls
    // = false lets the connection succeed.
    MediaSoupRpcClient::Config c = config(stub.url());
    c.verifyTls = false;
    Events unchecked;
    auto client = openClient(c, unchecked);
    // Checked before waiting for the connection: the warning must be written, exactly once, by the
    // time open() returns.
    EXPECT_EQ(trace.count("TLS verification is off"), 1);
    ASSERT_TRUE(unchecked.waitConnected());
    client->close();

    // A trusted certificate for another name fails verification.
    StubMediaService other(StubMediaService::Transport::Tls, "DNS:other.test");
    // Opening the file again truncates it, so it now holds only the other service's certificate.
    // Its issuer is therefore accepted, which leaves the name as the cause of the failure.
    std::ofstream(caFile) << other.certificatePem().toStdString();
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    Events wrongName;
    auto named = openClient(config(other.url()), wrongName);
    ::unsetenv("SSL_CERT_FILE");
    const auto reasons = wrongName.disconnects(1);
    ASSERT_FALSE(reasons.empty());
    EXPECT_TRUE(startsWith(reasons[0], "tls handshake: ")) << reasons[0];
    named->close();
}

// A request longer than one write of the stream leaves in several segments: with Nagle's delay the last
// would wait for the service's delayed ACK of the first.
TEST(MediaSoupRpcClient, ConnectionsSendWithoutNaglesDelay)
{
    // Run over both transports because the option belongs to the TCP socket, which lies one layer
    // deeper under TLS.
    for (const auto transport : {StubMediaService::Transport::Plain, StubMediaService::Transport::Tls}) {
        SCOPED_TRACE(transport == StubMediaService::Transport::Tls ? "TLS" : "plain");
        StubMediaService stub(transport);
        stub.replyWith("ping", json::object());
        MediaSoupRpcClient::Config c = config(stub.url());
        c.verifyTls = false;
        Events events;
        auto client = openClient(c, events);
        ASSERT_TRUE(events.waitConnected());
        EXPECT_EQ(stub.clientNoDelay(), std::vector<int>{1});
        // 64 * 1024 gives a blob of 65536 characters, which makes the request long enough to be
        // split.
        client->request("ping", json::object{{"blob", std::string(64 * 1024, 'x')}}, events.replyInto(0));
        EXPECT_EQ(events.reply(0).error, "");
        client->close();
    }
}

TEST(MediaSoupRpcClient, UnansweredRequestsTimeOutAndLateRepliesBecomeNotifications)
{
    StubMediaService stub;
    Events events;
    MediaSoupRpcClient::Config c = config(stub.url());
    c.requestTimeoutMs = 50;
    auto client = MediaSoupRpcClient::create(c);
    client->onNotification("late", [&](const json::value&) { events.note("late"); });
    client->setOnConnected([&] { events.connected(); });
    client->open();
    ASSERT_TRUE(events.waitConnected());
    client->request("silent", json::object(), events.replyInto(0));
    EXPECT_EQ(events.reply(0).error, "timeout");
    EXPECT_EQ(json::serialize(events.reply(0).data), "null");
    // Request "1" has already timed out and is no longer pending, so its id matches nothing and
    // the message goes to the handler of its type. The reply count below stays at 1.
    stub.send(0, R"({"requestId":"1","type":"late"})");
    EXPECT_EQ(events.notes(1), std::vector<std::string>{"late"});
    EXPECT_EQ(events.replyCount(0), 1u);
    client->close();

    // With no time at all the request is still written, then fails.
    StubMediaService second;
    Events zero;
    c = config(second.url());
    // Zero means that the time is up at once, not that there is no limit.
    c.requestTimeoutMs = 0;
    auto immediate = openClient(c, zero);
    ASSERT_TRUE(zero.waitConnected());
    immediate->request("x", json::object(), zero.replyInto(0));
    EXPECT_EQ(zero.reply(0).error, "timeout");
    EXPECT_TRUE(second.waitForFrames(1));
    immediate->close();
}

TEST(MediaSoupRpcClient, LossAndCloseFailEveryPendingRequestOnce)
{
    StubMediaService stub;
    Events events;
    // Atomic because the callbacks write it on the network thread while the test thread reads it.
    // It starts as true and turns false once a callback finds the client no longer connected.
    std::atomic<bool> connectedDuringCallback{true};
    auto client = openClient(config(stub.url()), events);
    ASSERT_TRUE(events.waitConnected());
    for (size_t slot = 0; slot < 2; ++slot) {
        client->request("pending", json::object(), [&, callback = events.replyInto(slot)](
                                                  const json::value& data, const std::string& error) {
            // Stored before the reply is recorded, so the value is in place when reply() wakes the
            // test thread.
            connectedDuringCallback = connectedDuringCallback && client->isConnected();
            callback(data, error);
        });
    }
    ASSERT_TRUE(stub.waitForFrames(2));
    stub.closeConnection(0);
    // One read error supplies the text for both pending requests and for the disconnect report.
    const std::string first = events.reply(0).error;
    EXPECT_TRUE(startsWith(first, "read: ")) << first;
    EXPECT_EQ(events.reply(1).error, first);
    EXPECT_EQ(events.disconnects(1), std::vector<std::string>{first});
    EXPECT_FALSE(connectedDuringCallback);
    client->close();
    // The second close() does nothing: the list below holds "closed" once.
    client->close();
    EXPECT_EQ(events.disconnects(), (std::vector<std::string>{first, "closed"}));

    // Closing with requests pending fails them with "closed" and returns after the thread has ended.
    StubMediaService second;
    Events closing;
    auto other = openClient(config(second.url()), closing);
    ASSERT_TRUE(closing.waitConnected());
    other->request("pending", json::object(), closing.replyInto(0));
    other->request("pending", json::object(), closing.replyInto(1));
    ASSERT_TRUE(second.waitForFrames(2));
    other->close();
    // A wait of 0ms accepts only what is already there, which proves that close() delivered the
    // failures before it returned.
    EXPECT_EQ(closing.reply(0, 0ms).error, "closed");
    EXPECT_EQ(closing.reply(1, 0ms).error, "closed");
    EXPECT_EQ(closing.disconnects(), std::vector<std::string>{"closed"});
    other->close();
    // open() after close() has no effect: the request is refused on the spot with "disconnected",
    // no further disconnect is reported and the stub still counts one connection.
    other->open();
    other->request("after", json::object(), closing.replyInto(2));
    EXPECT_EQ(closing.reply(2, 0ms).error, "disconnected");
    EXPECT_EQ(closing.disconnects(), std::vector<std::string>{"closed"});
    EXPECT_EQ(second.connectionCount(), 1u);
}

TEST(MediaSoupRpcClient, OpenTakesEffectOnceAndNeverAfterClose)
{
    StubMediaService stub;
    Events events;
    auto client = openClient(config(stub.url()), events);
    ASSERT_TRUE(events.waitConnected());
    client->open();
    auto closedFirst = MediaSoupRpcClient::create(config(stub.url()));
    closedFirst->close();
    closedFirst->open();
    client->request("probe", json::object(), events.replyInto(0));
    // Waiting for a frame first shows that the original connection still works, and gives an
    // unwanted second one time to show up in the count.
    ASSERT_TRUE(stub.waitForFrames(1));
    EXPECT_EQ(stub.connectionCount(), 1u);
    client->close();
}

// The connect limit in config() is 15 s, so returning within 5 s means that close() breaks off the
// attempt instead of waiting for it. The abandoned attempt must not add a "connect: " reason of
// its own.
TEST(MediaSoupRpcClient, CloseWhileConnectingReturnsPromptlyAndReportsOnce)
{
    FullListener full;
    Events events;
    auto client = openClient(config("ws://127.0.0.1:" + std::to_string(full.port()) + "/"), events);
    client->request("early", json::object(), events.replyInto(0));
    EXPECT_EQ(events.reply(0).error, "disconnected");
    const auto started = std::chrono::steady_clock::now();
    client->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(events.disconnects(), std::vector<std::string>{"closed"});
}

// Requests are made here from inside a reply callback and a disconnect callback. A client that
// held a non-recursive lock while calling out would hang in this test.
TEST(MediaSoupRpcClient, CallbacksMayRequestAgain)
{
    StubMediaService stub;
    stub.on("first", [](const json::object& request) {
        return std::vector<std::string>{StubMediaService::replyTo(request, "one")};
    });
    stub.replyWith("second", "two");
    Events events;
    auto client = MediaSoupRpcClient::create(config(stub.url()));
    client->setOnConnected([&] { events.connected(); });
    std::string disconnectedRequest;
    client->setOnDisconnected([&](const std::string& reason) {
        client->request("from-disconnect", json::object(),
                        [&](const json::value&, const std::string& error) { disconnectedRequest = error; });
        // The refusal came at once, inside this callback.
        events.note("disconnected " + reason + " " + disconnectedRequest);
    });
    client->open();
    ASSERT_TRUE(events.waitConnected());
    client->request("first", json::object(), [&](const json::value& data, const std::string& error) {
        client->request("second", json::object(), events.replyInto(1));
        events.replyInto(0)(data, error);
    });
    EXPECT_EQ(json::serialize(events.reply(0).data), R"("one")");
    EXPECT_EQ(json::serialize(events.reply(1).data), R"("two")");
    EXPECT_EQ(stub.frames().size(), 2u);
    client->close();
    // The first word is the note's own, "closed" is the reason, and the last "disconnected" is the
    // error of the request made inside the callback.
    EXPECT_EQ(events.notes(1), std::vector<std::string>{"disconnected closed disconnected"});
}

// Both break the WebSocket protocol's own limits, so the library ends the connection.
TEST(MediaSoupRpcClient, OversizedOrInvalidTextFramesEndTheConnectionAsAReadFailure)
{
    // The first text exceeds kMaxMessageBytes by the JSON around the filler. The second contains
    // the byte FF, which never occurs in UTF-8, the encoding that text frames require. Unlike
    // frames that are merely bad JSON, these are not skipped.
    const std::string frames[] = {
        R"({"type":"x","data":")" + std::string(MediaSoupRpcClient::kMaxMessageBytes, 'a') + R"("})",
        "{\"type\":\"x\",\"data\":\"\xff\"}",
    };
    for (const std::string& frame : frames) {
        StubMediaService stub;
        Events events;
        auto client = openClient(config(stub.url()), events);
        ASSERT_TRUE(events.waitConnected());
        stub.send(0, frame);
        const auto reasons = events.disconnects(1);
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_TRUE(startsWith(reasons[0], "read: ")) << reasons[0];
        client->close();
    }
}

// The connection limits at their full length: 15 s for TCP, 30 s for the WebSocket handshake.
TEST(MediaSoupRpcClient, DefaultLimitsEndStalledAttempts)
{
    FullListener full;
    StubMediaService wsStall;
    wsStall.setStall(StubMediaService::Stall::BeforeWsHandshake);
    Events tcpEvents;
    Events wsEvents;
    // Both attempts start from this one moment and run side by side, so the test takes about 30 s
    // rather than 45.
    const auto started = std::chrono::steady_clock::now();
    auto tcpClient = openClient(config("ws://127.0.0.1:" + std::to_string(full.port()) + "/"), tcpEvents);
    auto wsClient = openClient(config(wsStall.url()), wsEvents);
    // The default wait of 20 s would give up before the 30 s handshake limit, hence 40 s.
    const auto tcpReasons = tcpEvents.disconnects(1, 40s);
    const auto tcpTime = std::chrono::steady_clock::now() - started;
    const auto wsReasons = wsEvents.disconnects(1, 40s);
    const auto wsTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(tcpReasons.size(), 1u);
    ASSERT_EQ(wsReasons.size(), 1u);
    EXPECT_TRUE(startsWith(tcpReasons[0], "connect: ")) << tcpReasons[0];
    EXPECT_TRUE(startsWith(wsReasons[0], "ws handshake: ")) << wsReasons[0];
    // The lower bound catches a limit that strikes too soon; the upper one catches a TCP attempt
    // that ends only with the 30 s handshake limit.
    EXPECT_GE(tcpTime, 15s);
    EXPECT_LT(tcpTime, 25s);
    EXPECT_GE(wsTime, 30s);
    tcpClient->close();
    wsClient->close();
}

} // namespace

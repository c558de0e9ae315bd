/*
 * Tests the exported functions of the front end together with the HTTP it speaks. A test starts
 * the server over the stub, sends requests through a socket, and answers them either inline from
 * the stub or by hand through HttpFrontendReceiveData and HttpFrontendReceiveStatus, using the
 * request id that the stub recorded. As the server runs on another thread, a test waits for a
 * recorded call or for received text before its next step.
 */
#include "FrontendFixture.h"

#include "restapi_frontend/HttpFrontend.h"
#include "restapi_frontend/KeepAliveClock.h"

#include <gtest/gtest.h>

namespace {

constexpr int kGuardMs = 10000;

class HttpFrontendTest : public FrontendFixture
{
};

TEST_F(HttpFrontendTest, ExportsBeforeAnyStartDoNothing)
{
    StopHttpFrontend();
    HttpFrontendReceiveData(1, "{}");
    HttpFrontendReceiveStatus(1, 0, nullptr);
    UpdateHttpFrontendSettings(R"({"Port":1})");
    EXPECT_EQ(stub_call_count(), 0);
}

TEST_F(HttpFrontendTest, SecondStartReturnsOneAndTheFirstKeepsServing)
{
    startFrontend();
    // Called on the test's own thread, which works because a refused start returns at once,
    // whereas a successful one stays in the call until the stop.
    EXPECT_EQ(StartHttpFrontend(const_cast<FxClientLoggerIntf*>(stub_logger()), const_cast<FxCallowayIntf*>(stub_table()),
                                R"({"Port":0})"),
              1);
    EXPECT_TRUE(stub_log_contains("error: HttpFrontend already started"));
    stub_answer_inline(R"({"version":"1"})", -1, nullptr);
    EXPECT_EQ(httpRequest(port, "GET", "/api/v1/server-info").status, 200);
    EXPECT_EQ(stopFrontend(), 0);
    StopHttpFrontend(); // a second stop after the end does nothing
}

TEST_F(HttpFrontendTest, UnusableSettingsReturnTwoAndALaterStartWorks)
{
    // Text that is no JSON, JSON that is no object, a port of the wrong type and a number that is
    // no integer are refused alike, before anything listens.
    for (const char* settings : {"not json", "[1,2]", R"({"Port":"eighty"})", R"({"KeepAlive":1.5})"}) {
        EXPECT_EQ(StartHttpFrontend(const_cast<FxClientLoggerIntf*>(stub_logger()),
                                    const_cast<FxCallowayIntf*>(stub_table()), settings),
                  2)
            << settings;
    }
    EXPECT_TRUE(stub_log_contains("error: Can't parse settings. Error: "));
    // The refused starts must leave nothing behind that would make this one count as a second
    // start.
    startFrontend();
    EXPECT_EQ(stopFrontend(), 0);
    EXPECT_TRUE(stub_log_contains("info: Received stop signal"));
    EXPECT_TRUE(stub_log_contains("info: Server shutdown successful"));
    EXPECT_TRUE(stub_log_contains("info: API shutdown successful"));
}

TEST_F(HttpFrontendTest, ListenerFailureReturnsThree)
{
    // The address comes from a range reserved for documentation, so the machine is expected not to
    // own it and binding fails.
    EXPECT_EQ(StartHttpFrontend(const_cast<FxClientLoggerIntf*>(stub_logger()), const_cast<FxCallowayIntf*>(stub_table()),
                                R"({"BindAddress":"203.0.113.77","Port":0})"),
              3);
    EXPECT_TRUE(stub_log_contains("error: ListenAndServe failed. Error: "));
}

TEST_F(HttpFrontendTest, UnsupportedMethodGets405WithTheMessageObject)
{
    startFrontend();
    const HttpReply r = httpRequest(port, "PUT", "/api/v1/users");
    EXPECT_EQ(r.status, 405);
    // The body is a JSON object with a line feed after it, though the type sent with it is plain
    // text.
    EXPECT_EQ(r.body, "{\"msg\":\"Method PUT is not supported\"}\n");
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff");
}

TEST_F(HttpFrontendTest, SingleShotAnswers)
{
    startFrontend();
    struct Case
    {
        const char* data;
        int code;
        const char* message;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {nullptr, 0, nullptr, 200, ""},
        {"[1,2]", -1, nullptr, 200, "[1,2]\n"},
        {nullptr, 3, "Canvas x not found", 404, "{\"msg\":\"Canvas x not found\"}\n"},
        {nullptr, 4, "100% done <b>", 400, "{\"msg\":\"100% done \\u003cb\\u003e\"}\n"},
        {nullptr, 9, "whatever", 500, "{\"msg\":\"Unknown API Status\"}\n"},
        {nullptr, 2, "later", 500, "{\"msg\":\"later\"}\n"},
    };
    for (const Case& c : cases) {
        stub_answer_inline(c.data, c.code, c.message);
        const HttpReply r = httpRequest(port, "GET", "/api/v1/canvases/c1", {{"Private-Token", "tok"}});
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.body);
    }
    // A data answer ends a single-shot request: the status after it is an unknown request's.
    stub_answer_inline("{}", 0, nullptr);
    EXPECT_EQ(httpRequest(port, "DELETE", "/api/v1/canvases/c1").status, 200);
    // Waited for, since the client can have its reply before the stub has delivered the status
    // that follows the data.
    EXPECT_TRUE(stub_wait_log("error: Received a status for the unregistered request", kGuardMs));
}

TEST_F(HttpFrontendTest, ServerInfoGainsTheRuntimeKeySorted)
{
    startFrontend();
    stub_answer_inline(R"({"version":"26.09.5","server_id":"s<1>","api":"v1"})", -1, nullptr);
    const HttpReply r = httpRequest(port, "GET", "/api/v1/server-info");
    EXPECT_EQ(r.status, 200);
    // The back end sent version, server_id, api; the reply has them in alphabetical order with the
    // added key between api and server_id. The value of that key is left unchecked.
    EXPECT_EQ(r.body.rfind("{\"api\":\"v1\",\"frontend_runtime\":", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("\"server_id\":\"s\\u003c1\\u003e\",\"version\":\"26.09.5\"}\n"), std::string::npos) << r.body;
    // This call has no subscribe argument, which the stub records as -1, apart from the 0 and 1 of
    // other calls.
    EXPECT_EQ(stub_call(0).subscribe, -1);
    EXPECT_STREQ(stub_call(0).op, "get_server_info");
}

// Answers a subscription from the test's thread, in order.
struct Subscription
{
    // The request is the back end's call number index.
    explicit Subscription(uint16_t port, const std::string& target, int index = 0) : client(port)
    {
        client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
        // The call must be recorded before its id can be read. EXPECT is used because the ASSERT
        // macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(stub_wait_calls(index + 1, kGuardMs));
        id = stub_call(index).requestId;
    }
    RawClient client;
    int id = 0;
};

TEST_F(HttpFrontendTest, SubscriptionStreamsAnswersAndEndsSilentlyWhenTheObjectGoes)
{
    startFrontend();
    // The bare parameter without a value subscribes just as "=1" does in the tests below.
    Subscription s(port, "/api/v1/canvases/c1/notes?subscribe");
    EXPECT_EQ(stub_call(0).subscribe, 1);
    HttpFrontendReceiveData(s.id, "[1]");
    // Once this text is here the reply's head has been sent, so the status that follows can no
    // longer become a 404.
    s.client.readUntil("[1]\n");
    HttpFrontendReceiveData(s.id, "[2]");
    HttpFrontendReceiveStatus(s.id, 3, "gone");
    // The zero-sized chunk is the regular end of a chunked body.
    const std::string all = s.client.readUntil("0\r\n\r\n");
    EXPECT_NE(all.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(all.find("[2]\n"), std::string::npos);
    EXPECT_EQ(all.find("gone"), std::string::npos) << "the stream ends without the message";
    // In the bridge a status does not end a subscription, so the front end has to unsubscribe when
    // it closes the stream.
    ASSERT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(1).op, "unsubscribe");
    EXPECT_EQ(stub_call(1).requestId, s.id);
}

TEST_F(HttpFrontendTest, SubscriptionWhoseFirstAnswerIsAnErrorIsAnsweredAndUnsubscribed)
{
    startFrontend();
    Subscription s(port, "/api/v1/canvases/c1/notes?subscribe=1");
    HttpFrontendReceiveStatus(s.id, 3, "No canvas");
    const std::string all = s.client.readUntil("No canvas\"}\n");
    // Nothing had been sent yet, so the error still gets a status line of its own, unlike one that
    // comes in mid-stream.
    EXPECT_EQ(all.rfind("HTTP/1.1 404", 0), 0u) << all;
    ASSERT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(1).op, "unsubscribe");
}

TEST_F(HttpFrontendTest, ClientLeavingBeforeAnyAnswerIsUnsubscribed)
{
    startFrontend();
    Subscription s(port, "/api/v1/canvases/c1/notes?subscribe=1");
    // No answer is pending that could fail to be written, so the front end has to notice the
    // closed connection by itself.
    s.client.close();
    ASSERT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(1).op, "unsubscribe");
    EXPECT_EQ(stub_call(1).requestId, s.id);
    // The text stops at the colon because the client's port differs from run to run.
    EXPECT_TRUE(stub_wait_log("debug: Client 127.0.0.1:", kGuardMs));
}

TEST_F(HttpFrontendTest, KeepAliveLineFeedsFollowOnlyTheFirstAnswer)
{
    Gantry::KeepAliveClock::setManual(true);
    startFrontend();
    Subscription s(port, "/api/v1/canvases/c1/notes?subscribe=1");
    // Checked as soon as the back end has been called, so the request must be registered with the
    // clock by then.
    ASSERT_EQ(Gantry::KeepAliveClock::registered(), 1u);
    // Ticks before the first answer write nothing: the first bytes are the answer's.
    Gantry::KeepAliveClock::tick();
    Gantry::KeepAliveClock::tick();
    HttpFrontendReceiveData(s.id, "[1]");
    std::string all = s.client.readUntil("[1]\n");
    const size_t body = all.find("\r\n\r\n") + 4;
    // The chunk size 4 is the three characters of the answer and its line feed; a feed from the
    // two early ticks would show up here.
    EXPECT_EQ(all.substr(body), "4\r\n[1]\n\r\n");
    Gantry::KeepAliveClock::tick();
    // Read before the next tick, so that each line feed is seen as a chunk of its own: size 1, the
    // feed, and the line end.
    all = s.client.readUntil("1\r\n\n\r\n");
    Gantry::KeepAliveClock::tick();
    // Asks for two chunks in a row, because the first is already in the received text and would
    // satisfy a search for one.
    all = s.client.readUntil("1\r\n\n\r\n1\r\n\n\r\n");
    EXPECT_EQ(all.substr(body), "4\r\n[1]\n\r\n1\r\n\n\r\n1\r\n\n\r\n");
}

TEST_F(HttpFrontendTest, UpdateReplacesTheWholeRecord)
{
    startFrontend(R"({"BindAddress":"127.0.0.1","Port":0,"SamlEnabled":true,"IdpEntityID":"idp"})");
    EXPECT_TRUE(stub_log_contains("info: SAML IdpEntityID: idp"));
    // The key is matched without regard to case. Fields it does not name fall back to their
    // defaults and do not keep the values given at the start.
    UpdateHttpFrontendSettings(R"({"kEEPaLIVE":5})");
    const auto s = Gantry::HttpFrontend::settings();
    EXPECT_EQ(s->KeepAlive, 5);
    EXPECT_FALSE(s->SamlEnabled);
    EXPECT_EQ(s->IdpEntityID, "");
    EXPECT_EQ(s->TrustedProxyNetworks, std::vector<std::string>{"172.0.0.0/8"});
    UpdateHttpFrontendSettings("{bad");
    // Text that cannot be parsed leaves the current record in force.
    EXPECT_EQ(Gantry::HttpFrontend::settings()->KeepAlive, 5);
}

TEST_F(HttpFrontendTest, StopAnswersPendingRequestsWith503)
{
    startFrontend();
    RawClient single(port);
    single.send("GET /api/v1/canvases/c1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Makes the single request call number 0, so that the subscription is certain to be number 1.
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    Subscription sub(port, "/api/v1/canvases/c1/notes?subscribe=1", 1);
    HttpFrontendReceiveData(sub.id, "[1]");
    // Puts the subscription in mid-stream before the stop, while the other request has had no
    // answer at all.
    sub.client.readUntil("[1]\n");
    EXPECT_EQ(stopFrontend(), 0);
    const std::string a = single.readToEnd();
    EXPECT_EQ(a.rfind("HTTP/1.1 503", 0), 0u) << a;
    EXPECT_NE(a.find("{\"msg\":\"The server is shutting down\"}\n"), std::string::npos);
    // The streamed reply cannot change its status; the text ends it.
    const std::string b = sub.client.readToEnd();
    EXPECT_NE(b.find("The server is shutting down"), std::string::npos) << b;
    // Answers after the stop are dropped without effect.
    HttpFrontendReceiveData(1, "late");
}

TEST_F(HttpFrontendTest, KeepAliveConnectionServesRequestsInTurn)
{
    startFrontend();
    stub_answer_inline("{\"n\":1}", -1, nullptr);
    RawClient c(port);
    // Both requests arrive in one piece, so the server must keep the bytes after the first and
    // serve them once that is answered.
    c.send("GET /api/v1/canvases/a HTTP/1.1\r\nHost: x\r\n\r\nGET /api/v1/canvases/b HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string one = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n\r\n{\"n\":1}\n";
    // The whole text is compared: the replies come in the order of the requests with no stray byte
    // between them. The length 8 is seven characters and the line feed.
    EXPECT_EQ(c.readUntil(one + one), one + one);
    ASSERT_TRUE(stub_wait_calls(2, kGuardMs));
    EXPECT_STREQ(stub_call(0).docId, "a");
    EXPECT_STREQ(stub_call(1).docId, "b");
    EXPECT_EQ(stub_call(1).requestId, stub_call(0).requestId + 1);
}

// An HTTP/1.0 client reads no chunked encoding: a stream reaches it bare and ends with the
// connection; a single answer keeps the connection only when the client asked to keep it.
TEST_F(HttpFrontendTest, Http10ClientsGetNoChunkedEncoding)
{
    startFrontend();
    RawClient stream(port);
    stream.send("GET /api/v1/canvases/c1/notes?subscribe HTTP/1.0\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
    const int id = stub_call(0).requestId;
    HttpFrontendReceiveData(id, "[1]");
    stream.readUntil("[1]\n");
    HttpFrontendReceiveData(id, "[2]");
    HttpFrontendReceiveStatus(id, 3, "gone");
    const std::string all = stream.readToEnd();
    const size_t body = all.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << all;
    // Two bytes past the match keep the line end of the last header, so a search for a whole
    // header line works for that one too.
    const std::string head = all.substr(0, body + 2);
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
    // Just the answers with their line feeds: no chunk sizes and no closing chunk.
    EXPECT_EQ(all.substr(body + 4), "[1]\n[2]\n") << "the stream ends with the connection";

    struct Case
    {
        const char* request;
        const char* connection; // the reply's Connection header
        bool stays;
    };
    // HTTP/1.0 closes by default, so the connection stays only for the client that asks, and the
    // reply has to say so.
    const Case cases[] = {
        {"GET /api/v1/canvases/a HTTP/1.0\r\n\r\n", "Connection: close\r\n", false},
        {"GET /api/v1/canvases/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "Connection: keep-alive\r\n", true},
    };
    // Set after the stream part, whose subscription had to stay open for answers given by hand.
    stub_answer_inline("{}", -1, nullptr);
    for (const Case& c : cases) {
        RawClient client(port);
        client.send(c.request);
        const std::string reply = client.readUntil("{}\n");
        EXPECT_NE(reply.find("Content-Length: 3\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find(c.connection), std::string::npos) << reply;
        if (c.stays) {
            client.send(c.request);
            // The second request on the same socket gets an identical reply, which shows that the
            // connection stayed usable.
            EXPECT_EQ(client.readUntil(reply + reply), reply + reply);
        } else {
            EXPECT_EQ(client.readToEnd(), reply) << "the connection closed after the reply";
        }
    }
}

} // namespace

// Large REST answers of the real front end through the public port, as the back end hands over a kept
// widget list: lent without a copy, or copied. Both arrive whole and byte for byte the same, head and
// body, over HTTP/1.1 and HTTP/2 (curl's upgrade); lent bytes go back to the back end once the answer
// is sent, and also when its client leaves in the middle of it.
#include "RestBehindProxy.h"

#include <sys/socket.h>

namespace {

constexpr int kGuardMs = 20000;
const std::string kTarget = "/api/v1/canvases/c1/widgets";
// Far beyond every socket buffer and relay piece on the way; a quarter under the sanitizers.
const size_t kListBytes = kSanitized ? 6u << 20 : 24u << 20;

// A widget list's text of at least size bytes whose items all differ, so that a lost, doubled or
// misplaced piece shows.
std::string widgetList(size_t size)
{
    std::string text = "[";
    for (int i = 0; text.size() < size; ++i) {
        if (i > 0)
            text += ',';
        text += R"({"id":"w)" + std::to_string(i) + R"(","widget_type":"Note","text":"caf\u00e9 )" +
            std::to_string(i * 7919) + R"("})";
    }
    return text + "]";
}

struct Http1Answer
{
    std::string head;
    std::string body;
};

// Sends one GET of the list and reads its answer, the body by its Content-Length.
Http1Answer getList(TcpClient& client)
{
    client.send("GET " + kTarget + " HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n\r\n");
    Http1Answer a;
    while (a.head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            return a;
        a.head += more;
    }
    const size_t at = a.head.find("Content-Length: ");
    if (at != std::string::npos)
        a.body = client.read(std::stoul(a.head.substr(at + 16)));
    return a;
}

class ProxyLargeAnswer : public RestBehindProxy
{
};

TEST_F(ProxyLargeAnswer, ALentListArrivesByteForByteAsACopiedOneOverHttp1AndHttp2)
{
    RunningProxy proxy(settings());
    const std::string list = widgetList(kListBytes);
    const std::string expected = list + "\n";
    stub_answer_inline(list.c_str(), -1, nullptr);
    TcpClient client("127.0.0.1", proxy.port());
    const Http1Answer copied = getList(client);
    stub_lend_answers(1);
    const Http1Answer lent = getList(client); // on the same kept-alive connection
    EXPECT_EQ(copied.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(copied.head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos)
        << copied.head;
    EXPECT_EQ(lent.head, copied.head);
    EXPECT_EQ(copied.body.size(), expected.size());
    EXPECT_EQ(lent.body.size(), expected.size());
    EXPECT_TRUE(copied.body == expected);
    EXPECT_TRUE(lent.body == expected);

    const std::string h2 = runCurl("--http2 -H 'Private-Token: t' -w '\\n%{http_version} %{response_code}' "
                                   "'http://127.0.0.1:" + std::to_string(proxy.port()) + kTarget + "'");
    EXPECT_EQ(h2.size(), expected.size() + 6);
    EXPECT_TRUE(h2 == expected + "\n2 200") << h2.substr(h2.size() > 200 ? h2.size() - 200 : 0);
    EXPECT_TRUE(stub_wait_lent_returned(kGuardMs)) << stub_lent_outstanding() << " lent answers not given back";
}

TEST_F(ProxyLargeAnswer, LentBytesGoBackWhenTheClientLeavesInTheMiddleOfTheAnswer)
{
    RunningProxy proxy(settings());
    const std::string list = widgetList(kListBytes);
    stub_answer_inline(list.c_str(), -1, nullptr);
    stub_lend_answers(1);
    {
        TcpClient client("127.0.0.1", proxy.port());
        client.send("GET " + kTarget + " HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n\r\n");
        EXPECT_EQ(client.read(15), "HTTP/1.1 200 OK");
        ASSERT_TRUE(stub_wait_calls(1, kGuardMs));
        // The rest stays unread: the client goes with most of the answer still on its way.
        ::shutdown(client.fd(), SHUT_RDWR);
    }
    EXPECT_TRUE(stub_wait_lent_returned(kGuardMs)) << stub_lent_outstanding() << " lent answers not given back";
    // The front end serves on as before.
    TcpClient next("127.0.0.1", proxy.port());
    EXPECT_TRUE(getList(next).body == list + "\n");
    EXPECT_TRUE(stub_wait_lent_returned(kGuardMs));
}

} // namespace

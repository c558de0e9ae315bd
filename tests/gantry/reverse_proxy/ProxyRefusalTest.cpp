// Requests the proxy cannot take are answered with their status and a JSON message before the
// connection closes: a malformed head, a request line or head over the limit, and a body over the
// limit of the bodies the proxy holds itself (the dashboard files' and the gateway's routes).
#include "RestBehindProxy.h"

#include <QTemporaryDir>

namespace {

struct RefusalCase
{
    const char* name;
    std::string request;
    int status;
    const char* body;
};

std::string head(const std::string& more)
{
    return "GET /api/v1/server-info HTTP/1.1\r\nHost: proxy.test\r\n" + more + "\r\n";
}

class ProxyRefusal : public RestBehindProxy, public ::testing::WithParamInterface<RefusalCase>
{
protected:
    void SetUp() override
    {
        RestBehindProxy::SetUp();
        ASSERT_TRUE(dir.isValid());
        std::ofstream(dir.filePath("index.html").toStdString()) << "<html>dashboard</html>";
    }
    QTemporaryDir dir;
};

TEST_P(ProxyRefusal, IsAnsweredWithItsStatusThenClosed)
{
    const RefusalCase& c = GetParam();
    RunningProxy proxy(settings(R"("StaticPath":")" + dir.path().toStdString() + "\""));
    TcpClient client("127.0.0.1", proxy.port());
    client.send(c.request);
    const std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u) << "no answer at all";
    EXPECT_EQ(std::stoi(all.substr(9, 3)), c.status) << all;
    EXPECT_NE(all.find("Content-Type: application/json\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProxyRefusal,
    ::testing::Values(
        RefusalCase{"FieldWithoutColon", head("Private-Token t\r\n"), 400, "{\"msg\":\"Bad Request\"}\n"},
        RefusalCase{"BrokenVersion", "GET /api/v1/server-info HTTP/x.y\r\nHost: p\r\n\r\n", 400,
                    "{\"msg\":\"Bad Request\"}\n"},
        RefusalCase{"RequestLineTooLong", "GET /api/v1/" + std::string(10000, 'x') + " HTTP/1.1\r\nHost: p\r\n\r\n",
                    414, "{\"msg\":\"URI Too Long\"}\n"},
        RefusalCase{"HeadTooLarge", head("Cookie: c=" + std::string(10000, 'c') + "\r\n"), 431,
                    "{\"msg\":\"Request Header Fields Too Large\"}\n"},
        RefusalCase{"DeclaredBodyOverTheLimit",
                    "POST /auth/login HTTP/1.1\r\nHost: p\r\nContent-Type: application/json\r\n"
                    "Content-Length: 268435457\r\n\r\n{",
                    413, "{\"msg\":\"Request Entity Too Large\"}\n"},
        RefusalCase{"BrokenChunks",
                    "POST /auth/login HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", 400,
                    "{\"msg\":\"Bad Request\"}\n"},
        RefusalCase{"BrokenChunksOnTheWayToTheFrontEnd",
                    "POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "zz\r\nabc\r\n",
                    400, "{\"msg\":\"Bad Request\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that sends "Expect: 100-continue" with a body over the limit is refused at once, before
// it sends the body.
TEST_F(ProxyRefusal, AnExpectedBodyOverTheLimitIsRefusedBeforeItIsSent)
{
    RunningProxy proxy(settings(R"("StaticPath":")" + dir.path().toStdString() + "\""));
    TcpClient client("127.0.0.1", proxy.port());
    client.send("POST /auth/login HTTP/1.1\r\nHost: p\r\nExpect: 100-continue\r\nContent-Length: 300000000\r\n\r\n");
    const std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u);
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all;
}

// Forwarded bodies have no limit of the proxy's own: the front end's limit for bodies it holds
// answers, as it does on its own port.
TEST_F(ProxyRefusal, TheFrontEndsOwnLimitAnswersForForwardedBodies)
{
    RunningProxy proxy(settings());
    TcpClient client("127.0.0.1", proxy.port());
    client.send("POST /api/v1/canvases HTTP/1.1\r\nHost: p\r\nPrivate-Token: t\r\nContent-Type: application/json\r\n"
                "Content-Length: 300000000\r\n\r\n{");
    const std::string all = client.readToEnd();
    ASSERT_GE(all.size(), 12u) << "no answer at all";
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 413") << all;
}

} // namespace

// The front end's own minimum rate of request bodies, which the proxy in front of it shadows: a body
// whose bytes each come in time, but too few of them, falls behind 1 KiB/s once its grace has passed
// and its connection closes, whatever its route does with the body; a body that comes at once is
// answered meanwhile.
#include "FrontendFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class ConnectionBodyTest : public FrontendFixture {};

// The server has ended the connection: a read gives the end or a failure at once.
bool endedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char bytes[4096];
    if (::poll(&p, 1, 0) != 1)
        return false;
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

struct TrickleCase
{
    const char* name;
    std::string head;
};

TEST_F(ConnectionBodyTest, BodiesThatTrickleAreClosedThoughEachByteComesInTime)
{
    stub_answer_inline(nullptr, 0, nullptr);
    startFrontend(R"({"BindAddress":"127.0.0.1","Port":0,"ClientBodyTimeoutSec":1})");
    const std::vector<TrickleCase> cases{
        {"a JSON text read whole", "POST /api/v1/canvases HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n"
                                   "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"},
        {"an upload staged as it comes", "POST /api/v1/canvases/c1/images HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n"
                                         "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 100000\r\n\r\n--B\r\n"},
        {"a body that its route drops", "GET /api/v1/canvases HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n"
                                        "Content-Length: 10000\r\n\r\n "},
        {"a refused request's small body", "POST /api/v1/canvases HTTP/1.1\r\nHost: x\r\n"
                                           "Content-Type: application/json\r\nContent-Length: 10000\r\n\r\n{"},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const TrickleCase& c : cases) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send(c.head);
    }
    // Meanwhile a body that comes at once is answered.
    EXPECT_EQ(httpRequest(port, "POST", "/api/v1/canvases", {{"Private-Token", "t"}}, "{}").status, 200);
    std::vector<bool> ended(clients.size(), false);
    const auto start = std::chrono::steady_clock::now();
    // Each byte comes a quarter of a second after the last: far within any pause between two reads.
    for (size_t left = clients.size(); left > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (size_t i = 0; i < clients.size(); ++i) {
            if (ended[i])
                continue;
            if (endedByServer(clients[i]->fd())) {
                ended[i] = true;
                --left;
            } else {
                ::send(clients[i]->fd(), " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(ended[i]) << cases[i].name << " still open after " << seconds << " s";
    EXPECT_LT(seconds, 15);
}

// A token the back end refuses is refused before the body is read: a small body is dropped and the
// connection serves the next request, a large one is not read and its connection ends after the
// answer, and a client waiting for leave to send its body gets the refusal instead. No call is made.
TEST_F(ConnectionBodyTest, ARefusedTokenIsAnsweredBeforeTheBodyIsRead)
{
    stub_answer_inline(nullptr, 0, nullptr);
    stub_refuse_tokens(GCI_FORBIDDEN, "Invalid token");
    startFrontend();
    const std::string post = "POST /api/v1/canvases HTTP/1.1\r\nHost: x\r\nPrivate-Token: wrong\r\n"
                             "Content-Type: application/json\r\n";
    const std::string refusal = "HTTP/1.1 403 Forbidden\r\n";
    {
        SCOPED_TRACE("a large body");
        RawClient client(port);
        client.send(post + "Content-Length: 104857600\r\n\r\n" + std::string(1 << 20, ' '));
        ::shutdown(client.fd(), SHUT_WR);
        const std::string answer = client.readToEnd();
        EXPECT_EQ(answer.rfind(refusal, 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find(R"({"msg":"Invalid token"})"), std::string::npos) << answer.substr(0, 200);
    }
    {
        SCOPED_TRACE("a small body, then the next request");
        RawClient client(port);
        client.send(post + "Content-Length: 16\r\n\r\n" + R"({"name":"Wrong"})" +
                    "GET /api/v1/canvases HTTP/1.1\r\nHost: x\r\nPrivate-Token: wrong\r\nConnection: close\r\n\r\n");
        const std::string answer = client.readToEnd();
        EXPECT_EQ(answer.rfind(refusal, 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
    }
    {
        SCOPED_TRACE("a client waiting for leave to send its body");
        RawClient client(port);
        client.send(post + "Expect: 100-continue\r\nContent-Length: 1024\r\n\r\n");
        const std::string answer = client.readToEnd();
        EXPECT_EQ(answer.rfind(refusal, 0), 0u) << answer.substr(0, 200);
    }
    // Only the read was called.
    ASSERT_EQ(stub_call_count(), 1);
    EXPECT_STREQ(stub_call(0).op, "get_document_list");
}

} // namespace

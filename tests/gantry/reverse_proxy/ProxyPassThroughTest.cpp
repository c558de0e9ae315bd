// The forwarders against a back end scripted at the byte level: a protocol upgrade joins the
// client's and the back end's connections, a kept-alive back-end connection that was closed
// meanwhile is replaced for the requests that may be sent again, and answers of declared length
// reach the client byte for byte however the back end sends them.
#include "ProxyFixture.h"

#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>

namespace {

// A back end on 127.0.0.1 that runs the script on each accepted connection (its descriptor and
// its number, from 0), each on a thread of its own.
class ScriptedBackend
{
public:
    using Script = std::function<void(int fd, int index)>;
    explicit ScriptedBackend(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("ScriptedBackend: cannot listen");
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] {
            for (int index = 0;; ++index) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_fds.push_back(fd);
                m_workers.emplace_back([this, fd, index] { m_script(fd, index); });
            }
        });
    }
    ~ScriptedBackend()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : m_workers)
            t.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    uint16_t port() const { return m_port; }

private:
    Script m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_workers;
};

// Reads up to the blank line that ends a head; empty when the peer closes first.
std::string readHead(int fd)
{
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1)
            return {};
        head += c;
    }
    return head;
}

std::string readHead(TcpClient& client)
{
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1);
        if (more.empty())
            return head;
        head += more;
    }
    return head;
}

void sendAll(int fd, const std::string& data)
{
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string dashboardAt(uint16_t port)
{
    return R"("BindAddress":"127.0.0.1","DashboardURL":"http://127.0.0.1:)" + std::to_string(port) + "\"";
}

class ProxyPassThrough : public ::testing::Test
{
protected:
    void SetUp() override { LogRecorder::instance().clear(); }
    void TearDown() override { LogRecorder::instance().clear(); }
};

TEST_F(ProxyPassThrough, AWebSocketUpgradeJoinsTheTwoConnections)
{
    std::mutex mutex;
    std::string seen;
    ScriptedBackend backend([&](int fd, int) {
        const std::string head = readHead(fd);
        {
            std::lock_guard lock(mutex);
            seen = head;
        }
        // The answer's head and the first frame in one piece, as a server may send them.
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\nhi");
        char bytes[256];
        for (ssize_t n; (n = ::recv(fd, bytes, sizeof bytes, 0)) > 0;) {
            std::string upper(bytes, size_t(n));
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            if (upper == "BYE")
                break;
            sendAll(fd, upper);
        }
        ::shutdown(fd, SHUT_RDWR);
    });
    RunningProxy proxy(dashboardAt(backend.port()));
    TcpClient client("127.0.0.1", proxy.port());
    client.send("GET /live/chat?room=1 HTTP/1.1\r\nHost: proxy.test\r\nConnection: keep-alive, Upgrade\r\n"
                "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string head = readHead(client);
    EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Upgrade: websocket\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Connection: Upgrade\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    EXPECT_EQ(client.read(2), "hi") << "what came with the answer's head";
    client.send("ping");
    EXPECT_EQ(client.read(4), "PING");
    client.send("more");
    EXPECT_EQ(client.read(4), "MORE");
    client.send("bye");
    EXPECT_EQ(client.readToEnd(), "") << "the back end's end closes the client's connection";
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.rfind("GET /live/chat?room=1 HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("Upgrade: websocket\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Connection: Upgrade\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("X-Forwarded-For: 127.0.0.1\r\n"), std::string::npos) << seen;
}

TEST_F(ProxyPassThrough, ARefusedUpgradeIsAnOrdinaryAnswer)
{
    ScriptedBackend backend([](int fd, int) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
        ::shutdown(fd, SHUT_RDWR);
    });
    RunningProxy proxy(dashboardAt(backend.port()));
    TcpClient client("127.0.0.1", proxy.port());
    client.send("GET /live HTTP/1.1\r\nHost: proxy.test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    const std::string head = readHead(client);
    EXPECT_EQ(head.rfind("HTTP/1.1 426 ", 0), 0u) << head;
    EXPECT_EQ(client.read(2), "no");
}

TEST_F(ProxyPassThrough, AStaleKeptAliveConnectionIsReplacedForRequestsThatMayGoAgain)
{
    // Every connection answers one request and is then closed by the back end, without saying so
    // in its answer: the proxy keeps it, and finds it closed when it next uses it.
    std::atomic<int> closed{0};
    ScriptedBackend backend([&](int fd, int index) {
        if (!readHead(fd).empty()) {
            const std::string body = "answer " + std::to_string(index);
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        ::shutdown(fd, SHUT_RDWR);
        ++closed;
    });
    RunningProxy proxy(dashboardAt(backend.port()));
    const auto exchange = [&](const std::string& request) {
        TcpClient client("127.0.0.1", proxy.port());
        client.send(request);
        const std::string head = readHead(client);
        const size_t length = head.find("Content-Length: ");
        if (head.size() < 12 || length == std::string::npos)
            return head;
        return head.substr(9, 3) + " " + client.read(std::stoul(head.substr(length + 16)));
    };
    const std::string keyed = "Idempotency-Key: k1\r\nContent-Length: 1\r\n\r\nx";
    EXPECT_EQ(exchange("GET /a HTTP/1.1\r\nHost: proxy.test\r\n\r\n"), "200 answer 0");
    ASSERT_TRUE(eventually([&] { return closed >= 1; }));
    EXPECT_EQ(exchange("GET /b HTTP/1.1\r\nHost: proxy.test\r\n\r\n"), "200 answer 1") << "sent again on a new connection";
    EXPECT_TRUE(LogRecorder::instance().contains("debug", "[dashboardProxy] GET /b: kept-alive connection closed by the "
                                                          "backend; retrying on a new one"));
    ASSERT_TRUE(eventually([&] { return closed >= 2; }));
    EXPECT_EQ(exchange("POST /c HTTP/1.1\r\nHost: proxy.test\r\nContent-Length: 1\r\n\r\nx"),
              "502 {\"msg\":\"Proxy error\"}\n")
        << "a request with side effects is not sent twice";
    EXPECT_EQ(exchange("POST /d HTTP/1.1\r\nHost: proxy.test\r\n" + keyed), "200 answer 2");
    ASSERT_TRUE(eventually([&] { return closed >= 3; }));
    EXPECT_EQ(exchange("POST /e HTTP/1.1\r\nHost: proxy.test\r\n" + keyed), "200 answer 3")
        << "one with an idempotency key is";
}

// A body of declared length whose bytes differ from place to place, so that a piece lost, doubled
// or moved shows.
std::string patterned(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = char('a' + (i * 7 + i / 4099) % 26);
    return body;
}

struct LengthCase
{
    const char* name;
    size_t size;
    size_t withHead; // body bytes sent in the same send as the head; the rest follows in pieces
    bool cut;        // the back end closes after half of the body
};

class ProxyDeclaredLength : public ProxyPassThrough, public ::testing::WithParamInterface<LengthCase>
{
};

TEST_P(ProxyDeclaredLength, ReachesTheClientByteForByte)
{
    const LengthCase c = GetParam();
    const std::string body = patterned(c.size);
    ScriptedBackend backend([&](int fd, int) {
        while (!readHead(fd).empty()) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n";
            const size_t sent = c.cut ? c.size / 2 : c.size;
            sendAll(fd, head + body.substr(0, std::min(c.withHead, sent)));
            for (size_t at = std::min(c.withHead, sent); at < sent; at += 100000)
                sendAll(fd, body.substr(at, std::min<size_t>(100000, sent - at)));
            if (c.cut)
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    });
    RunningProxy proxy(dashboardAt(backend.port()));
    TcpClient client("127.0.0.1", proxy.port());
    for (int round = 0; round < (c.cut ? 1 : 2); ++round) {
        client.send("GET /file HTTP/1.1\r\nHost: proxy.test\r\n\r\n");
        const std::string head = readHead(client);
        ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
        ASSERT_NE(head.find("Content-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos) << head;
        if (c.cut) {
            EXPECT_EQ(client.readToEnd(), body.substr(0, c.size / 2)) << "what came, then the connection's end";
        } else {
            EXPECT_EQ(client.read(c.size), body) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyDeclaredLength,
    ::testing::Values(LengthCase{"Empty", 0, 0, false}, LengthCase{"WholeWithTheHead", 5000, 5000, false},
                      LengthCase{"PartWithTheHead", 3000000, 70000, false},
                      LengthCase{"AfterTheHead", 3000000, 0, false}, LengthCase{"CutShort", 3000000, 1000, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

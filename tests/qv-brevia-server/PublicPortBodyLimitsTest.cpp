// The program's public port against anonymous clients that would make it hold what they send: a
// refused cross-site call's body is not read, each route that reads a body whole takes only what it
// can need, bodies that trickle are cut however regularly their bytes come, the bodies held whole
// share one budget, connections are capped per address and in all, and a Range header of many
// ranges gets the file once. During each attack the program's descriptors and memory are sampled and
// a second client, from another loopback address, is answered.
#include "PublicPortFixture.h"

#include "support/LoopbackSocket.h"
#include "support/ProcessFigures.h"
#include "support/SanitizedBuild.h"
#include "support/server/TestAccount.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProgramTest::eventually;
using ProgramTest::Store;
using TestSupport::openDescriptors;
using TestSupport::readHead;
using TestSupport::sendAll;
using TestSupport::statusKb;
using Clock = std::chrono::steady_clock;

int connectFrom(const char* source, quint16 port)
{
    return TestSupport::connectFromWithin(source, port, {10, 0}, {10, 0});
}

// Everything the server sends until it closes.
std::string readToEnd(int fd)
{
    std::string got;
    char bytes[16384];
    for (ssize_t n; (n = ::recv(fd, bytes, sizeof bytes, 0)) > 0;)
        got.append(bytes, size_t(n));
    return got;
}

// One request on a fresh connection from source, its whole answer read until the server closes.
std::string askOnce(quint16 port, const std::string& request, const char* source = "127.0.0.1")
{
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return {};
    std::string answer = sendAll(fd, request) ? readToEnd(fd) : std::string();
    ::close(fd);
    return answer;
}

// The head of the server's answer to the request, which is sent meanwhile as far as the server takes it.
std::string answerHead(quint16 port, const std::string& request)
{
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0)
        return {};
    std::thread sender([&] { sendAll(fd, request); });
    std::string head = readHead(fd);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    return head;
}

// The program's descriptors and memory at their peak while an attack runs, and a second client from
// 127.0.0.2 asking for the server information again and again meanwhile.
class AttackWatch
{
public:
    AttackWatch(qint64 pid, quint16 port)
        : m_pid(pid), m_descriptorsBefore(openDescriptors(pid)), m_rssBeforeKb(statusKb(pid, "VmRSS"))
    {
        m_peakDescriptors = m_descriptorsBefore;
        m_peakRssKb = m_rssBeforeKb;
        m_sampler = std::thread([this] {
            while (!m_stop) {
                m_peakDescriptors = std::max(m_peakDescriptors.load(), openDescriptors(m_pid));
                m_peakRssKb = std::max(m_peakRssKb.load(), statusKb(m_pid, "VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        m_second = std::thread([this, port] {
            while (!m_stop) {
                const auto start = Clock::now();
                const std::string answer = askOnce(
                    port, "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "127.0.0.2");
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                m_worstMs = std::max(m_worstMs.load(), ms);
                ++(answer.rfind("HTTP/1.1 200", 0) == 0 ? m_answered : m_failed);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~AttackWatch() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_sampler.joinable())
            m_sampler.join();
        if (m_second.joinable())
            m_second.join();
    }

    // After stop: the attack left the program's figures within these bounds, and the second client
    // was answered every time, each within the limit.
    void expectBounded(int extraDescriptors, long extraRssMiB, double secondClientMs) const
    {
        EXPECT_LE(m_peakDescriptors.load(), m_descriptorsBefore + extraDescriptors)
            << m_descriptorsBefore << " descriptors before the attack";
        // A sanitizer's own allocator and shadow memory make every allocation larger and keep freed memory.
        const long allowedMiB = TestSupport::kAddressSanitizer || TestSupport::kThreadSanitizer ? 4 * extraRssMiB : extraRssMiB;
        EXPECT_LT((m_peakRssKb.load() - m_rssBeforeKb) / 1024, allowedMiB)
            << "resident memory from " << m_rssBeforeKb / 1024 << " MiB to " << m_peakRssKb.load() / 1024 << " MiB";
        EXPECT_GT(m_answered.load(), 0);
        EXPECT_EQ(m_failed.load(), 0) << "of " << m_answered.load() + m_failed.load() << " second-client GETs";
        EXPECT_LT(m_worstMs.load(), secondClientMs) << "second client's slowest answer";
    }
    int descriptorsBefore() const { return m_descriptorsBefore; }

private:
    const qint64 m_pid;
    const int m_descriptorsBefore;
    const long m_rssBeforeKb;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_peakDescriptors{0};
    std::atomic<long> m_peakRssKb{0};
    std::atomic<double> m_worstMs{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_failed{0};
    std::thread m_sampler;
    std::thread m_second;
};

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral("Seed-password-1");

class ProgramBodyLimits : public ProgramTest::PublicPortFixture {
protected:
    // An account made before the program starts, for the REST calls that carry a valid token.
    void addAccount()
    {
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        ASSERT_GT(TestSupport::TestAccount::create(*server, QStringLiteral("Ada Admin"), kEmail, kPassword, true).id, 0);
        server->stop();
    }

    // A REST token of that account, from a login through the public port.
    std::string login() const
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), kEmail}, {QStringLiteral("password"), kPassword}})
                                    .toJson(QJsonDocument::Compact);
        const TestSupport::HttpTestResponse r = TestSupport::HttpTestClient(m_port).request(
            "POST", "/api/v1/users/login", {{"Content-Type", "application/json"}}, body);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("token")).toString().toStdString();
    }
};

struct Offered
{
    std::string head; // of the answer
    size_t sent = 0;  // bytes of the body taken by then
};

// The request head on `count` connections at once, each followed by a body of `bytes` sent as fast as
// it is taken until the server answers.
std::vector<Offered> offerAtOnce(quint16 port, const std::string& head, size_t bytes, size_t count)
{
    std::vector<Offered> offered(count);
    std::vector<std::thread> attackers;
    for (Offered& o : offered)
        attackers.emplace_back([&, port, bytes] {
            const int fd = connectFrom("127.0.0.1", port);
            ASSERT_GE(fd, 0);
            std::thread sender([&, fd] {
                const std::string piece(1 << 20, 'b');
                if (sendAll(fd, head))
                    while (o.sent < bytes && sendAll(fd, piece))
                        o.sent += piece.size();
            });
            o.head = readHead(fd);
            sender.join();
            ::close(fd);
        });
    for (std::thread& t : attackers)
        t.join();
    return offered;
}

// Three cookie calls from another site, each offering 200 MB: each is refused at once, far less than
// its body is taken, and the program's memory does not grow with what they send.
TEST_P(ProgramBodyLimits, ACrossSiteCallIsRefusedWithoutItsBodyBeingHeld)
{
    auto program = startWithProxy();
    AttackWatch watch(program->pid(), m_port);
    constexpr size_t kOffered = 200u << 20;
    const std::string head = "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: brevia.sid=any\r\n"
                             "Origin: http://evil.example\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(kOffered) + "\r\n\r\n";
    const std::vector<Offered> offered = offerAtOnce(m_port, head, kOffered, 3);
    watch.stop();
    for (const Offered& o : offered) {
        EXPECT_EQ(o.head.rfind("HTTP/1.1 403", 0), 0u) << o.head;
        EXPECT_LT(o.sent, kOffered / 4) << "bytes taken of a refused body";
    }
    watch.expectBounded(64, 48, 5000);
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= watch.descriptorsBefore() + 16; }));
}

// Three REST calls with a token the server does not know, each offering 200 MB: each is refused for
// its token at once, far less than its body is taken, and the program's memory does not grow with what
// they send.
TEST_P(ProgramBodyLimits, ARestCallWithAWrongTokenIsRefusedBeforeItsBodyIsRead)
{
    auto program = startWithProxy();
    AttackWatch watch(program->pid(), m_port);
    constexpr size_t kOffered = 200u << 20;
    const std::string head = "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: bogus\r\n"
                             "Content-Type: application/json\r\nContent-Length: " + std::to_string(kOffered) + "\r\n\r\n";
    const std::vector<Offered> offered = offerAtOnce(m_port, head, kOffered, 3);
    watch.stop();
    for (const Offered& o : offered) {
        EXPECT_EQ(o.head.rfind("HTTP/1.1 403", 0), 0u) << o.head;
        EXPECT_LT(o.sent, kOffered / 4) << "bytes taken of a refused body";
    }
    watch.expectBounded(64, 48, 5000);
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= watch.descriptorsBefore() + 16; }));
}

struct RouteCase
{
    const char* name;
    std::string request;
    bool refused; // answered 413
};

// The gateway's routes take a few KiB (a SAML response more), the dashboard files and a request that
// switches to HTTP/2 little or nothing; beyond it they answer 413, whether the length is declared or
// the body comes in chunks. The dashboard API streams its bodies as the REST API does.
TEST_P(ProgramBodyLimits, EachRouteTakesAtMostTheBodyItCanNeed)
{
    auto program = startWithProxy();
    const auto post = [](const std::string& target, const std::string& body, const std::string& more = {}) {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + more +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const auto chunked = [](const std::string& target, size_t bytes) {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                 "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t sent = 0; sent < bytes; sent += 1000)
            request += "3e8\r\n" + std::string(1000, 'x') + "\r\n";
        return request + "0\r\n\r\n";
    };
    const std::string json = "Content-Type: application/json\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::vector<RouteCase> cases{
        {"a login", post("/auth/login", R"({"email":"nobody@example.com","password":"wrong"})", json), false},
        {"a login of 17 KiB", post("/auth/login", std::string(17 * 1024, ' '), json), true},
        {"a chunked login of 20 KB", chunked("/auth/login", 20000), true},
        {"a SAML response of 100 KiB", post("/users/login/saml/callback", "SAMLResponse=" + std::string(100 * 1024, 'A'), form),
         false},
        {"a SAML response of 300 KiB", post("/users/login/saml/callback", "SAMLResponse=" + std::string(300 * 1024, 'A'), form),
         true},
        {"a body for a dashboard file", post("/index.html", "hello"), true},
        {"a chunked body for the dashboard", chunked("/", 1000), true},
        {"a body of 1 MiB to the dashboard API", post("/api/dashboard/canvases", std::string(1 << 20, ' '), json), false},
        {"an upgrade to HTTP/2 with 100 KiB",
         post("/api/v1/server-info", std::string(100 * 1024, ' '), "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: \r\n"),
         true},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = askOnce(m_port, c.request);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0) == 0, c.refused) << answer.substr(0, answer.find('\r'));
    }
    EXPECT_EQ(TestSupport::HttpTestClient(m_port).get("/api/v1/server-info").status, 200);
}

// Opens a connection from 127.0.0.1 that sends bytes and leaves the rest of its request to come.
int openWith(quint16 port, const std::string& bytes)
{
    const int fd = connectFrom("127.0.0.1", port);
    if (fd >= 0 && !sendAll(fd, bytes)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection whose server has ended it: a read gives the end or a failure at once.
bool endedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char bytes[4096];
    if (::poll(&p, 1, 0) != 1)
        return false;
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

// Bodies sent a byte every quarter of a second, far within the pause allowed between two reads of a
// body, fall behind the minimum rate and are closed, on a streamed route and on a route read whole,
// and with them every descriptor the program opened for them.
TEST_P(ProgramBodyLimits, BodiesThatTrickleAreClosedThoughEachByteComesInTime)
{
    // A valid token, so that the REST API's bodies are read rather than refused for their token.
    addAccount();
    auto program = startWithProxy({{QStringLiteral("reverse-proxy/client-body-timeout"), 1}});
    const std::string token = login();
    AttackWatch watch(program->pid(), m_port);
    std::vector<int> open;
    for (int i = 0; i < 30; ++i) {
        open.push_back(openWith(m_port, "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: " + token +
                                        "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"));
        open.push_back(openWith(m_port, "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 10000\r\n\r\n{"));
    }
    ASSERT_EQ(std::count(open.begin(), open.end(), -1), 0);
    const auto start = Clock::now();
    size_t ended = 0;
    std::vector<bool> done(open.size(), false);
    while (ended < open.size() && Clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (size_t i = 0; i < open.size(); ++i) {
            if (done[i])
                continue;
            if (endedByServer(open[i])) {
                done[i] = true;
                ++ended;
            } else {
                ::send(open[i], " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    watch.stop();
    EXPECT_EQ(ended, open.size()) << "after " << seconds << " s";
    EXPECT_LT(seconds, 20);
    for (const int fd : open)
        ::close(fd);
    watch.expectBounded(3 * int(open.size()) + 64, 48, 5000);
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= watch.descriptorsBefore() + 16; }))
        << watch.descriptorsBefore() << " descriptors before, " << openDescriptors(program->pid()) << " after";
}

// A connection whose request waits for leave to send its body; -1 unless the leave came, which the
// server gives once the body's read has begun.
int openLetIn(quint16 port, const std::string& head)
{
    const int fd = openWith(port, head);
    if (fd >= 0 && readHead(fd).rfind("HTTP/1.1 100", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// With room for 64 KiB of bodies held whole, four logins declaring 16,000 bytes that are still being
// sent leave no room for a fifth of that size, which is answered 503, but room for a small one; once
// they are gone, there is room again. Each of the four holds its share once it is let send its body.
TEST_P(ProgramBodyLimits, TheBodiesHeldWholeShareOneBudget)
{
    auto program = startWithProxy({{QStringLiteral("reverse-proxy/held-body-budget"), 64}});
    const auto login = [](size_t declared, const char* more = "") {
        return "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
               "Content-Length: " + std::to_string(declared) + "\r\n" + more + "\r\n";
    };
    const std::string small = R"({"email":"nobody@example.com","password":"wrong"})";
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(openLetIn(m_port, login(16000, "Expect: 100-continue\r\n")));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(sendAll(held.back(), "{"));
    }
    EXPECT_EQ(answerHead(m_port, login(16000) + "{").rfind("HTTP/1.1 503", 0), 0u);
    // Answered by the gateway (which wants its CSRF token first), not refused for want of room.
    const std::string answer = askOnce(m_port, login(small.size()) + small);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer.substr(0, answer.find('\r'));
    for (const int fd : held)
        ::close(fd);
    EXPECT_TRUE(eventually([&] {
        return askOnce(m_port, login(16000) + std::string(16000, ' ')).rfind("HTTP/1.1 503", 0) != 0;
    }));
}

// The same behind the REST API's token: with room for 64 KiB of bodies held whole, four canvases
// declaring 16,000 bytes that are still being sent leave no room for a fifth, answered 503, but room
// for a small one; once they are gone, there is room again. The leave to send a body can come from
// the proxy before the REST API holds its share, so the fifth asks until it is refused.
TEST_P(ProgramBodyLimits, TheRestBodiesHeldWholeShareOneBudget)
{
    addAccount();
    auto program = startWithProxy({{QStringLiteral("reverse-proxy/held-body-budget"), 64}});
    const std::string token = login();
    const auto canvas = [&](size_t declared, const char* more = "") {
        return "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nPrivate-Token: " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(declared) + "\r\n" + more + "\r\n";
    };
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(openLetIn(m_port, canvas(16000, "Expect: 100-continue\r\n")));
        ASSERT_GE(held.back(), 0);
        ASSERT_TRUE(sendAll(held.back(), "{"));
    }
    // A fifth that is let in gives its share back at once as it closes.
    ASSERT_TRUE(eventually([&] {
        const int fd = openWith(m_port, canvas(16000, "Expect: 100-continue\r\n"));
        const std::string head = fd < 0 ? std::string() : readHead(fd);
        if (fd >= 0)
            ::close(fd);
        return head.rfind("HTTP/1.1 503", 0) == 0;
    }));
    const std::string small = R"({"name":"Small"})";
    const std::string answer = askOnce(m_port, canvas(small.size()) + small);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, answer.find('\r'));
    for (const int fd : held)
        ::close(fd);
    const std::string body = R"({"name":"Spacious")" + std::string(16000 - 19, ' ') + "}";
    ASSERT_EQ(body.size(), 16000u);
    EXPECT_TRUE(eventually([&] { return askOnce(m_port, canvas(16000) + body).rfind("HTTP/1.1 200", 0) == 0; }));
}

struct RestBodyCase
{
    const char* name;
    std::string request;
    const char* status;
};

// With a valid token, each REST route takes what it can need: a JSON text up to 1 MiB, an upload of
// any size (to disk), a route that reads no body a few KiB that it drops; beyond it the answer is 413
// before the body is taken, declared or chunked. With a wrong token a small body is dropped and the
// call refused, and a client waiting for leave to send its body is refused without it.
TEST_P(ProgramBodyLimits, RestRoutesTakeAtMostTheBodyTheyCanNeed)
{
    addAccount();
    auto program = startWithProxy();
    const std::string token = login();
    const auto request = [&](const char* method, const std::string& target, const std::string& body,
                             const std::string& more = "Content-Type: application/json\r\n") {
        return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nPrivate-Token: " +
            token + "\r\n" + more + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string made = askOnce(m_port, request("POST", "/api/v1/canvases", R"({"name":"Bodies"})"));
    ASSERT_EQ(made.rfind("HTTP/1.1 200", 0), 0u) << made;
    // The refusal of a wrong token is the one its call would get.
    const std::string refused = askOnce(m_port, "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                "Private-Token: wrong\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), "{\"msg\":\"Invalid token\"}\n") << refused;
    const std::string canvasId =
        QJsonDocument::fromJson(QByteArray::fromStdString(made.substr(made.find("\r\n\r\n") + 4)))
            .object().value(QStringLiteral("id")).toString().toStdString();
    ASSERT_FALSE(canvasId.empty()) << made;

    std::string chunked = "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nPrivate-Token: " + token +
        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 1200; ++i)
        chunked += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    // A JPEG's first bytes, then 3 MiB.
    const std::string image = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300").toStdString() +
        std::string(3u << 20, '\x10');
    const std::string upload = "--Bound\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n"
                               R"({"title":"Photo","original_filename":"big.jpg"})"
                               "\r\n--Bound\r\nContent-Disposition: form-data; name=\"data\"; filename=\"big.jpg\"\r\n"
                               "Content-Type: image/jpeg\r\n\r\n" + image + "\r\n--Bound--\r\n";
    const std::string wrong = "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Private-Token: wrong\r\nContent-Type: application/json\r\n";
    const std::vector<RestBodyCase> cases{
        {"a JSON text of 900 KiB", request("POST", "/api/v1/canvases", R"({"name":"Wide")" + std::string(900 * 1024, ' ') + "}"),
         "200"},
        {"a JSON text declaring 2 MiB", "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: " + token +
             "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n\r\n{",
         "413"},
        {"a JSON text of 1.2 MB in chunks", chunked, "413"},
        {"an upload of 3 MiB", request("POST", "/api/v1/canvases/" + canvasId + "/images", upload,
                                       "Content-Type: multipart/form-data; boundary=Bound\r\n"),
         "200"},
        {"a read with a body of 100 bytes", request("GET", "/api/v1/canvases", std::string(100, ' ')), "200"},
        {"a read with a body of 20 KiB", request("GET", "/api/v1/canvases", std::string(20 * 1024, ' ')), "413"},
        {"a wrong token with a small body", wrong + "Content-Length: 16\r\n\r\n" + R"({"name":"Wrong"})", "403"},
        {"a wrong token waiting for leave to send its body", wrong + "Expect: 100-continue\r\nContent-Length: 1024\r\n\r\n",
         "403"},
    };
    for (const RestBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = answerHead(m_port, c.request);
        EXPECT_EQ(head.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << head.substr(0, head.find('\r'));
    }
    EXPECT_EQ(TestSupport::HttpTestClient(m_port).get("/api/v1/server-info").status, 200);
}

// With a cap of 20 connections from one address and 30 in all, the 21st client of one address is
// answered 503 and closed while a client of another address is served; the 31st of all is sent
// away too, whichever its address; many clients sent away leave no descriptor behind, and once the
// held connections have closed, their address is served again.
TEST_P(ProgramBodyLimits, ConnectionsAreCappedPerAddressAndInAll)
{
    auto program = startWithProxy({{QStringLiteral("reverse-proxy/max-connections-per-address"), 20},
                                   {QStringLiteral("reverse-proxy/max-connections"), 30}});
    const std::string get = "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string getAndClose = "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const int before = openDescriptors(program->pid());
    // Kept alive after an answer, so that each is known to count. A connection that was just closed
    // may still count for a moment after its client saw the end.
    const auto hold = [&](const char* source) {
        int fd = -1;
        EXPECT_TRUE(eventually([&] {
            if (fd >= 0)
                ::close(fd);
            fd = connectFrom(source, m_port);
            if (fd < 0 || !sendAll(fd, get))
                return false;
            const std::string head = readHead(fd);
            const size_t at = head.find("Content-Length: ");
            std::string body(at == std::string::npos ? 0 : std::stoul(head.substr(at + 16)), '\0');
            return head.rfind("HTTP/1.1 200", 0) == 0 && TestSupport::readExactly(fd, body.data(), body.size());
        })) << "from " << source;
        return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(hold("127.0.0.1"));
    {
        AttackWatch watch(program->pid(), m_port);
        for (int i = 0; i < 200; ++i) {
            const std::string answer = askOnce(m_port, getAndClose);
            ASSERT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << "client " << i << ": " << answer;
        }
        watch.stop();
        watch.expectBounded(32, 48, 5000);
    }
    for (int i = 0; i < 9; ++i)
        held.push_back(hold("127.0.0.2"));
    EXPECT_EQ(askOnce(m_port, getAndClose, "127.0.0.3").rfind("HTTP/1.1 200", 0), 0u) << "the 30th connection";
    held.push_back(hold("127.0.0.2"));
    const std::string thirtyFirst = askOnce(m_port, getAndClose, "127.0.0.3");
    EXPECT_EQ(thirtyFirst.rfind("HTTP/1.1 503", 0), 0u) << "the 31st connection: " << thirtyFirst;
    for (const int fd : held)
        ::close(fd);
    EXPECT_TRUE(eventually([&] { return askOnce(m_port, getAndClose).rfind("HTTP/1.1 200", 0) == 0; }));
    EXPECT_TRUE(eventually([&] { return openDescriptors(program->pid()) <= before + 16; }))
        << before << " descriptors before, " << openDescriptors(program->pid()) << " after";
}

struct RangeCase
{
    const char* name;
    std::string ranges;
    const char* status;
    std::vector<std::string> parts; // the Content-Range values of the answer's parts, in order
};

// Ranges that overlap or touch are joined, the rest answered in ascending order; beyond 16 ranges,
// and for 2,000 copies of one byte, the file comes once with 200.
TEST_P(ProgramBodyLimits, ManyRangesGetTheFileOnceAndOverlappingOnesAreJoined)
{
    auto program = startWithProxy();
    const std::string file(100 * 1024, 'f');
    ASSERT_TRUE(ProgramTest::DataFolder::writeFile(m_data.file(QStringLiteral("web")) + QStringLiteral("/data.bin"),
                                                   QByteArray::fromStdString(file)));
    std::string thousands;
    for (int i = 0; i < 2000; ++i)
        thousands += i ? ",0-0" : "0-0";
    std::string seventeen, sixteen;
    std::vector<std::string> sixteenParts;
    for (int i = 0; i < 17; ++i) {
        const std::string spec = std::to_string(2 * i) + "-" + std::to_string(2 * i);
        seventeen += (i ? "," : "") + spec;
        if (i < 16) {
            sixteen += (i ? "," : "") + spec;
            sixteenParts.push_back("bytes " + spec + "/102400");
        }
    }
    const std::vector<RangeCase> cases{
        {"2,000 copies of one byte", thousands, "200", {}},
        {"17 ranges", seventeen, "200", {}},
        {"16 ranges", sixteen, "206", sixteenParts},
        {"two that touch", "0-9,10-19", "206", {"bytes 0-19/102400"}},
        {"three, two overlapping", "50-59,0-9,5-14", "206", {"bytes 0-14/102400", "bytes 50-59/102400"}},
        {"the same byte twice", "7-7,7-7", "206", {"bytes 7-7/102400"}},
    };
    AttackWatch watch(program->pid(), m_port);
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer =
            askOnce(m_port, "GET /data.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: bytes=" +
                                 c.ranges + "\r\n\r\n");
        ASSERT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << answer.substr(0, 200);
        const size_t bodyAt = answer.find("\r\n\r\n") + 4;
        if (c.parts.empty()) {
            EXPECT_EQ(answer.substr(bodyAt), file);
            continue;
        }
        std::vector<std::string> parts;
        for (size_t at = answer.find("Content-Range: "); at != std::string::npos;
             at = answer.find("Content-Range: ", at + 1))
            parts.push_back(answer.substr(at + 15, answer.find('\r', at) - at - 15));
        EXPECT_EQ(parts, c.parts);
    }
    // Many such requests at once cost the program no more than the file each.
    std::vector<std::thread> attackers;
    std::atomic<size_t> largest{0};
    for (int t = 0; t < 4; ++t)
        attackers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const size_t n = askOnce(m_port, "GET /data.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                  "Range: bytes=" + thousands + "\r\n\r\n")
                                     .size();
                largest = std::max(largest.load(), n);
            }
        });
    for (std::thread& t : attackers)
        t.join();
    watch.stop();
    EXPECT_LT(largest.load(), file.size() + 1024);
    watch.expectBounded(64, 48, 5000);
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramBodyLimits, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace

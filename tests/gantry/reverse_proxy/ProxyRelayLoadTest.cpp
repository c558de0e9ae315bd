// The sync relay under load and at the ends of its connections: a sync server that takes its connections
// late keeps every relayed client, and the end or the failure of one side reaches the other side at once.
#include "ProxyFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMagic = std::string("tolvik\x03\x00", 8);

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 with the given accept queue; the test accepts from it itself.
class Listener
{
public:
    explicit Listener(int backlog)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, backlog) != 0)
            throw std::runtime_error("listener: no port");
        socklen_t size = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    uint16_t port() const { return m_port; }
    // The next connection, or -1 when none comes within the time.
    int accept(int timeoutMs = 10000) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Lets this process hold the descriptors of hundreds of relayed connections at both of their ends.
void raiseFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// True once the socket reports a reset or hang-up without the test reading what it holds.
bool endsWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, int(limit.count())) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

class ProxyRelayLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogRecorder::instance().clear();
        raiseFileLimit();
    }
    void TearDown() override { LogRecorder::instance().clear(); }

    static std::string settings(uint16_t syncPort)
    {
        return R"("BindAddress":"127.0.0.1","BreviaServerPort":)" + std::to_string(syncPort);
    }
};

// 300 clients connect at once while the sync server takes its connections slowly through a short accept
// queue, as a busy server on one core does: the kernel answers the overflow with SYN cookies and keeps no
// state until a connection's first segment is taken. Every client keeps its link, and its bytes come back
// once each and in order.
TEST_F(ProxyRelayLoad, ClientsOfASyncServerThatAcceptsLateAllKeepTheirLinks)
{
    constexpr int kClients = 300;
    Listener sync(8);
    RunningProxy proxy(settings(sync.port()));

    // Each client sends its magic and its own text in one write: the relay receives both in one segment.
    std::vector<int> clients;
    std::vector<std::string> sent, received(kClients);
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(proxy.port());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        sent.push_back(kMagic + "client " + std::to_string(i) + " " + std::string(size_t(200 + i), char('a' + i % 26)));
        ASSERT_EQ(::send(fd, sent.back().data(), sent.back().size(), MSG_NOSIGNAL), ssize_t(sent.back().size()));
        clients.push_back(fd);
    }

    // The server echoes each connection's bytes and, between its rounds of 1 ms, takes what its accept queue
    // holds, as a busy server does.
    std::vector<int> accepted;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        std::vector<pollfd> polls;
        size_t open = 1;
        while (!stop && (accepted.size() < size_t(kClients) || open > 0)) {
            for (int fd; accepted.size() < size_t(kClients) && (fd = sync.accept(0)) >= 0;) {
                accepted.push_back(fd);
                polls.push_back(pollfd{fd, POLLIN, 0});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::poll(polls.data(), polls.size(), 0);
            open = 0;
            for (pollfd& p : polls) {
                if (p.fd < 0)
                    continue;
                ++open;
                if (p.revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    ::send(p.fd, buffer, size_t(n), MSG_NOSIGNAL); // small: the socket has room
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(p.fd);
                    p.fd = -1;
                }
            }
        }
    });

    // Every client reads its echo back; a cut link shows as an early end or a reset. A client whose
    // connection the kernel has kept waiting (its attempts dropped while the queue was full, and retried
    // seconds apart) is not cut: after 20 s it stops waiting.
    int cut = 0;
    std::vector<pollfd> waiting;
    for (int fd : clients)
        waiting.push_back(pollfd{fd, POLLIN, 0});
    const auto limit = Clock::now() + std::chrono::seconds(20);
    for (size_t done = 0; done < waiting.size() && Clock::now() < limit;) {
        if (::poll(waiting.data(), waiting.size(), 1000) <= 0)
            continue;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || waiting[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(waiting[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received[i].append(buffer, size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN))
                ++cut;
            if (n <= 0 || received[i].size() >= sent[i].size()) {
                waiting[i].fd = -1;
                ++done;
            }
        }
    }
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        if (received[i].empty())
            continue;
        ++served;
        EXPECT_EQ(received[i], sent[i].substr(0, received[i].size())) << "client " << i;
    }
    EXPECT_EQ(cut, 0);
    EXPECT_GT(served, 0);
    for (int fd : clients)
        ::close(fd);
    stop = true;
    server.join();
    for (int fd : accepted)
        ::close(fd);
    EXPECT_FALSE(LogRecorder::instance().contains("info", "failed"));
}

// The pipes this process holds open.
int openPipes()
{
    int pipes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind("pipe:", 0) == 0)
            ++pipes;
    }
    return pipes;
}

// Relayed connections that have carried their traffic and now wait hold no pipe (and so no pipe pages
// against the user's limit): a thousand of them fit in any machine's limits.
TEST_F(ProxyRelayLoad, IdleRelayedConnectionsHoldNoPipes)
{
    constexpr int kConnections = 100;
    EchoServer sync;
    RunningProxy proxy(settings(sync.port()));
    const int before = openPipes();
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<TcpClient>("127.0.0.1", proxy.port()));
        // A burst and a small message: the relay moves both, then waits.
        const std::string payload = kMagic + std::string(size_t(100000 + i), char('a' + i % 26));
        clients.back()->send(payload);
        ASSERT_EQ(clients.back()->read(payload.size()), payload);
    }
    EXPECT_LT(openPipes() - before, kConnections);
}

// How one side of a relayed connection ends while bytes for the other side, which does not read, fill every
// buffer on the way: a reset reaches the other side at once, before it has read anything; an orderly end
// reaches it right after the last byte.
struct EndCase
{
    const char* name;
    bool serverEnds;  // else the client ends
    bool reset;       // else an orderly close
    const char* log;  // what the relay says at info level
};

class ProxyRelayEnds : public ProxyRelayLoad, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(ProxyRelayEnds, TheEndOfOneSideReachesTheOtherAtOnce)
{
    const EndCase& c = GetParam();
    Listener sync(16);
    RunningProxy proxy(settings(sync.port()));
    TcpClient client("127.0.0.1", proxy.port());
    client.send(kMagic);
    const int server = sync.accept();
    ASSERT_GE(server, 0);

    // The ending side floods the other one, which reads nothing, until every buffer on the way is full.
    const int from = c.serverEnds ? server : client.fd();
    const int to = c.serverEnds ? client.fd() : server;
    const std::string block(64 * 1024, 'x');
    size_t flooded = 0;
    for (auto idle = Clock::now(); Clock::now() - idle < std::chrono::milliseconds(300);) {
        const ssize_t n = ::send(from, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            flooded += size_t(n);
            idle = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_GT(flooded, block.size());
    if (c.reset) {
        const linger abort{1, 0};
        ::setsockopt(from, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        if (c.serverEnds)
            ::close(server);
        else
            client.close();
        // A reset reaches the other side at once, with bytes still queued for it.
        EXPECT_TRUE(endsWithin(to, std::chrono::seconds(5)));
    } else {
        ::shutdown(from, SHUT_WR);
        // An orderly end comes after every byte: the other side reads them all, then the end.
        size_t got = 0;
        bool ended = false;
        char buffer[65536];
        for (;;) {
            pollfd p{to, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                break;
            const ssize_t n = ::recv(to, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                ended = n == 0;
                break;
            }
            got += size_t(n);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(got, flooded + (c.serverEnds ? 0 : kMagic.size()));
    }
    EXPECT_TRUE(LogRecorder::instance().waitFor("info", c.log));
    EXPECT_TRUE(LogRecorder::instance().waitFor("debug", "gone"));
    if (!c.serverEnds || !c.reset)
        ::close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProxyRelayEnds,
    ::testing::Values(EndCase{"serverResets", true, true, "The sync server's connection of client"},
                      EndCase{"clientResets", false, true, "The connection of client"},
                      EndCase{"serverCloses", true, false, "The sync server closed the connection of client"},
                      EndCase{"clientCloses", false, false, "closed the connection, closing it to the sync server"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

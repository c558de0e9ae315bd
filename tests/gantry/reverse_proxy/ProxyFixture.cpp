#include "ProxyFixture.h"

#include "reverse_proxy/ReverseProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

void setReceiveTimeout(int fd)
{
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

} // namespace

std::string runCurl(const std::string& arguments)
{
    const std::string command = "curl -sS --noproxy '*' --max-time 20 " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "(curl did not start)";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

EchoServer::EchoServer()
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 64) != 0)
        throw std::runtime_error("echo server: no port");
    socklen_t size = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size);
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] {
        for (;;) {
            sockaddr_in peer{};
            socklen_t peerSize = sizeof peer;
            const int fd = accept(m_listen, reinterpret_cast<sockaddr*>(&peer), &peerSize);
            if (fd < 0 || m_stopping)
                break;
            // The registry is asked at once, as the sync server does for each accepted socket.
            char buffer[64] = {};
            size_t bufferSize = sizeof buffer;
            const uint16_t peerPort = ntohs(peer.sin_port);
            const bool found = GetReverseProxyRealIp(peerPort, buffer, &bufferSize) == 1;
            std::lock_guard lock(m_mutex);
            m_peers.push_back(Peer{peerPort, found ? buffer : "", {}});
            m_fds.push_back(fd);
            m_workers.emplace_back([this, fd, peerPort, index = m_peers.size() - 1] {
                char data[65536];
                for (;;) {
                    const ssize_t n = ::read(fd, data, sizeof data);
                    if (n <= 0) {
                        char ip[64] = {};
                        size_t ipSize = sizeof ip;
                        const bool registered = GetReverseProxyRealIp(peerPort, ip, &ipSize) == 1;
                        std::lock_guard lock(m_mutex);
                        m_peers[index].ended = true;
                        m_peers[index].registeredAtEnd = registered;
                        m_changed.notify_all();
                        break;
                    }
                    {
                        std::lock_guard lock(m_mutex);
                        if (m_peers[index].firstBytes.size() < 64)
                            m_peers[index].firstBytes.append(data, size_t(n));
                        m_changed.notify_all();
                    }
                    ssize_t off = 0;
                    while (off < n) {
                        const ssize_t w = ::write(fd, data + off, size_t(n - off));
                        if (w <= 0)
                            return;
                        off += w;
                    }
                }
            });
            m_changed.notify_all();
        }
    });
}

EchoServer::~EchoServer()
{
    m_stopping = true;
    shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_acceptor.join();
    closeAll();
    for (auto& w : m_workers)
        w.join();
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds)
        ::close(fd);
}

void EchoServer::closeAll()
{
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds)
        shutdown(fd, SHUT_RDWR);
}

std::vector<EchoServer::Peer> EchoServer::peers() const
{
    std::lock_guard lock(m_mutex);
    return m_peers;
}

bool EchoServer::waitForPeers(size_t n)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_peers.size() >= n; });
}

uint16_t relayedPortOf(const EchoServer& server, const std::string& firstBytes)
{
    for (const EchoServer::Peer& p : server.peers())
        if (p.firstBytes.rfind(firstBytes, 0) == 0)
            return p.port;
    return 0;
}

TcpClient::TcpClient(const std::string& host, uint16_t port, const std::string& localAddress)
{
    const bool v6 = host.find(':') != std::string::npos;
    m_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    setReceiveTimeout(m_fd);
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        if (!localAddress.empty()) {
            sockaddr_in l{};
            l.sin_family = AF_INET;
            inet_pton(AF_INET, localAddress.c_str(), &l.sin_addr);
            bind(m_fd, reinterpret_cast<sockaddr*>(&l), sizeof l);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0)
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
}

TcpClient::~TcpClient()
{
    close();
}

void TcpClient::send(const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

std::string TcpClient::read(size_t n)
{
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        const ssize_t r = ::recv(m_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buffer, size_t(r));
    }
    return out;
}

std::string TcpClient::readToEnd()
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (r <= 0)
            break;
        out.append(buffer, size_t(r));
    }
    return out;
}

bool TcpClient::closedByPeer()
{
    char c;
    const ssize_t r = ::recv(m_fd, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
}

void TcpClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

uint16_t TcpClient::localPort() const
{
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

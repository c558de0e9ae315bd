#include "support/ScriptedApi.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

constexpr auto kGuard = std::chrono::seconds(20);

bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

} // namespace

struct ScriptedApi::Stream
{
    int fd = -1;
    bool closed = false;
};

ScriptedApi::ScriptedApi()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0)
        throw std::runtime_error("ScriptedApi: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            // Each chunk goes out when written, as the REST front end sends it, instead of waiting for
            // the acknowledgement of the one before.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Locking::ScopedLock lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_fds.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    });
}

ScriptedApi::~ScriptedApi()
{
    {
        Locking::ScopedLock lock(m_mutex);
        m_stopping = true;
        for (const int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_acceptor.join();
    for (std::thread& t : m_workers)
        t.join();
    for (const int fd : m_fds)
        ::close(fd);
}

void ScriptedApi::on(const std::string& prefix, Route route)
{
    Locking::ScopedLock lock(m_mutex);
    m_routes[prefix] = std::move(route);
}

void ScriptedApi::serve(int fd)
{
    std::string data;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        data.append(buf, size_t(n));
    }
    Request r;
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    r.method = first.substr(0, first.find(' '));
    r.target = first.substr(r.method.size() + 1, first.rfind(' ') - r.method.size() - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            r.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
        lineEnd = next;
    }
    const size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    r.body = data.substr(headEnd + 4);
    while (r.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        r.body.append(buf, size_t(n));
    }
    Route route;
    {
        Locking::ScopedLock lock(m_mutex);
        m_requests.push_back(r);
        size_t best = 0;
        for (const auto& [prefix, candidate] : m_routes)
            if (r.target.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                best = prefix.size();
                route = candidate;
            }
        m_changed.notify_all();
    }
    const Reply reply = route ? route(r) : Reply{404, "{\"msg\":\"not found\"}"};
    const std::string status = std::to_string(reply.status) + " Scripted";
    if (!reply.stream) {
        sendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + reply.contentType + "\r\nContent-Length: " +
                        std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        return;
    }
    sendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + reply.contentType +
                    "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                    (reply.body.empty() ? std::string() : chunk(reply.body)));
    auto stream = std::make_shared<Stream>();
    stream->fd = fd;
    {
        Locking::ScopedLock lock(m_mutex);
        m_streams.push_back(stream);
        m_changed.notify_all();
    }
    // The stream stays open until the proxy closes it or the test ends it.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    Locking::ScopedLock lock(m_mutex);
    stream->closed = true;
    m_changed.notify_all();
}

std::vector<ScriptedApi::Request> ScriptedApi::requests() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_requests;
}

bool ScriptedApi::waitForRequests(size_t n) const
{
    Locking::UniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kGuard, [&]() LOCKING_REQUIRES(m_mutex) { return m_requests.size() >= n; });
}

size_t ScriptedApi::streamCount() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_streams.size();
}

bool ScriptedApi::waitForStreams(size_t n) const
{
    Locking::UniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kGuard, [&]() LOCKING_REQUIRES(m_mutex) { return m_streams.size() >= n; });
}

void ScriptedApi::write(size_t stream, const std::string& data)
{
    std::shared_ptr<Stream> s;
    {
        Locking::ScopedLock lock(m_mutex);
        s = m_streams.at(stream);
    }
    sendAll(s->fd, chunk(data));
}

void ScriptedApi::endStream(size_t stream)
{
    std::shared_ptr<Stream> s;
    {
        Locking::ScopedLock lock(m_mutex);
        s = m_streams.at(stream);
    }
    sendAll(s->fd, "0\r\n\r\n");
    ::shutdown(s->fd, SHUT_WR);
}

bool ScriptedApi::waitForStreamClosed(size_t stream) const
{
    Locking::UniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kGuard, [&]() LOCKING_REQUIRES(m_mutex) { return stream < m_streams.size() && m_streams[stream]->closed; });
}

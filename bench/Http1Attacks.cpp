#include "Http1Attacks.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace Bench::Http1Attacks {

namespace {

using TestSupport::connectWithin;
using TestSupport::readAnswer;
using TestSupport::sendAll;

const std::string kGet = "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A blocking connection whose calls give up after 10 s; -1 when it cannot be made.
int connectTo(uint16_t port)
{
    return connectWithin(port, timeval{10, 0}, timeval{10, 0});
}

std::string endlessLine(uint16_t port, const std::string& start, size_t bytes)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return "cannot connect";
    std::string sentText = "refused before sending";
    size_t sent = 0;
    if (sendAll(fd, "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: t\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n" + start)) {
        const std::string piece(1 << 20, 'b');
        while (sent < bytes && sendAll(fd, piece))
            sent += piece.size();
    }
    ::close(fd);
    return "sent " + std::to_string(sent >> 20) + " of " + std::to_string(bytes >> 20) + " MiB";
}

// The connections the server has closed: past what it sent last (an answer that sent the client
// away), a read gives the end or a failure at once.
size_t closedByServer(const std::vector<int>& fds)
{
    size_t closed = 0;
    for (const int fd : fds) {
        char bytes[4096];
        ssize_t n;
        while ((n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0 || errno != EAGAIN)
            ++closed;
    }
    return closed;
}

// Opens count connections with their first bytes, then, once a second for seconds, sends each the
// next byte of trickle, if any; reports how many the server left open.
std::string holdOpen(uint16_t port, size_t count, int seconds, const std::string& first, const std::string& trickle,
                     bool answerFirst)
{
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        if (fd < 0 || !sendAll(fd, first) || (answerFirst && !readAnswer(fd))) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (size_t(s) < trickle.size())
            for (const int fd : fds)
                ::send(fd, &trickle[size_t(s)], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const size_t closed = closedByServer(fds);
    for (const int fd : fds)
        ::close(fd);
    return std::to_string(fds.size()) + " opened, " + std::to_string(fds.size() - closed) + " still open after " +
        std::to_string(seconds) + " s";
}

// count calls, each a POST /api/v1/canvases with the headers, offering 200 MB at once; says how much
// of it the server took before its answer.
std::string offerLargeBodies(uint16_t port, size_t count, const std::string& headers)
{
    constexpr size_t kOffered = 200u << 20;
    std::atomic<size_t> taken{0};
    std::atomic<size_t> answered{0};
    std::vector<std::thread> threads;
    for (size_t c = 0; c < count; ++c)
        threads.emplace_back([&] {
            const int fd = connectTo(port);
            if (fd < 0)
                return;
            std::thread reader([fd, &answered] {
                std::string head = "";
                char ch;
                while (head.size() < 12 && ::recv(fd, &ch, 1, 0) == 1)
                    head += ch;
                if (head.size() == 12)
                    ++answered;
            });
            size_t sent = 0;
            if (sendAll(fd, "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(kOffered) +
                                "\r\n\r\n")) {
                const std::string piece(1 << 20, 'b');
                while (sent < kOffered && sendAll(fd, piece))
                    sent += piece.size();
            }
            ::shutdown(fd, SHUT_WR);
            reader.join();
            ::close(fd);
            taken += sent;
        });
    for (std::thread& t : threads)
        t.join();
    return std::to_string(count) + " calls of 200 MiB, " + std::to_string(answered.load()) + " answered, " +
        std::to_string(taken.load() >> 20) + " MiB taken in all";
}

} // namespace

std::string keepAliveClose(uint16_t port, size_t count)
{
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            while (next++ < count) {
                const int fd = connectTo(port);
                if (fd < 0 || !sendAll(fd, kGet) || !readAnswer(fd))
                    ++failed;
                if (fd >= 0)
                    ::close(fd);
            }
        });
    for (std::thread& t : threads)
        t.join();
    return std::to_string(count) + " clients, " + std::to_string(failed.load()) + " failed";
}

std::string chunkExtension(uint16_t port, size_t bytes) { return endlessLine(port, "1;a=", bytes); }

std::string trailer(uint16_t port, size_t bytes) { return endlessLine(port, "1\r\n{\r\n0\r\nX-Trailer: ", bytes); }

std::string slowHeads(uint16_t port, size_t count, int seconds)
{
    return holdOpen(port, count, seconds, "G", "ET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                                                    std::string(size_t(seconds), 'x'),
                    false);
}

std::string idleKeptAlive(uint16_t port, size_t count, int seconds)
{
    return holdOpen(port, count, seconds, kGet, {}, true);
}

std::string stalledBodies(uint16_t port, size_t count, int seconds)
{
    return holdOpen(port, count, seconds,
                    "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: t\r\n"
                    "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{",
                    {}, false);
}

std::string crossSiteBodies(uint16_t port, size_t count)
{
    return offerLargeBodies(port, count, "Cookie: brevia.sid=any\r\nOrigin: http://evil.example\r\n");
}

std::string wrongTokenBodies(uint16_t port, size_t count)
{
    return offerLargeBodies(port, count, "Private-Token: not-a-token\r\n");
}

std::string trickledBodies(uint16_t port, size_t count, int seconds)
{
    return holdOpen(port, count, seconds,
                    "POST /api/v1/canvases HTTP/1.1\r\nHost: 127.0.0.1\r\nPrivate-Token: t\r\n"
                    "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{",
                    std::string(size_t(seconds), ' '), false);
}

std::string oneAddress(uint16_t port, size_t count, int seconds)
{
    std::vector<int> kept;
    size_t refused = 0;
    size_t failed = 0;
    for (size_t i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        std::string head;
        char c;
        if (fd >= 0 && sendAll(fd, kGet))
            while (head.size() < 12 && ::recv(fd, &c, 1, 0) == 1)
                head += c;
        if (head == "HTTP/1.1 200" && readAnswer(fd)) {
            kept.push_back(fd);
            continue;
        }
        ++(head == "HTTP/1.1 503" ? refused : failed);
        if (fd >= 0)
            ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const size_t closed = closedByServer(kept);
    for (const int fd : kept)
        ::close(fd);
    return std::to_string(kept.size()) + " served and kept, " + std::to_string(refused) + " sent away with 503, " +
        std::to_string(failed) + " failed; " + std::to_string(kept.size() - closed) + " still open after " +
        std::to_string(seconds) + " s";
}

std::string manyRanges(uint16_t port, size_t count)
{
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nRange: bytes=0-0";
    for (int i = 1; i < 2000; ++i)
        request += ",0-0";
    request += "\r\n\r\n";
    std::atomic<size_t> next{0};
    std::atomic<size_t> largest{0};
    std::atomic<size_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            while (next++ < count) {
                const int fd = connectTo(port);
                size_t got = 0;
                if (fd >= 0 && sendAll(fd, request)) {
                    char bytes[16384];
                    for (ssize_t n; (n = ::recv(fd, bytes, sizeof bytes, 0)) > 0;)
                        got += size_t(n);
                }
                if (fd >= 0)
                    ::close(fd);
                total += got;
                size_t seen = largest.load();
                while (seen < got && !largest.compare_exchange_weak(seen, got)) {
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    return std::to_string(count) + " GETs of 2,000 ranges (" + std::to_string(request.size()) +
        " bytes each), largest answer " + std::to_string(largest.load()) + " bytes, " +
        std::to_string(total.load() >> 10) + " KiB in all";
}

} // namespace Bench::Http1Attacks

// Large REST answers relayed by the reverse proxy, side by side in the same minute with the same answers
// read from the back end directly. A loopback back end answers each GET with a body of the asked size
// (Content-Length, the whole answer in one send, as the REST front end sends a widget list); one client
// reads it over HTTP/1.1 straight from the back end, over HTTP/1.1 through the proxy, and through the
// proxy over cleartext HTTP/2 (the windows curl opens: 32 MiB). Per size: MB/s, the CPU time of the
// proxy's threads per answer, and how far the process's peak resident size rose over the figure.
//
//   ProxyAnswerBench [MiB of one answer ...], default 1 40

#include "AllowedCpus.h"

#include "interop/gantry.h"
#include "reverse_proxy/ReverseProxy.h"
#include "support/LoopbackSocket.h"

#include <nghttp2/nghttp2.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::connectTo;
using TestSupport::sendAll;
using Clock = std::chrono::steady_clock;

const FxClientLoggerIntf kQuiet{[](const char*) {}, [](const char*) {}, [](const char*) {}, [](const char*) {}};
constexpr size_t kReadSize = 256 * 1024;
constexpr int32_t kClientWindow = 32 << 20;

// Answers "GET /answer/<bytes>" on kept-alive connections with that many bytes of body.
class AnswerServer
{
public:
    explicit AnswerServer(size_t largest) : m_body(largest, 'n')
    {
        m_fd = TestSupport::listenOnLoopback(port);
        m_thread = std::thread([this] {
            for (int c; (c = ::accept(m_fd, nullptr, nullptr)) >= 0;)
                std::thread([this, c] { serve(c); }).detach();
        });
    }
    ~AnswerServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    uint16_t port = 0;

private:
    void serve(int c)
    {
        std::string got;
        char bytes[4096];
        for (;;) {
            const size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(c, bytes, sizeof bytes, 0);
                if (n <= 0)
                    break;
                got.append(bytes, size_t(n));
                continue;
            }
            const size_t at = got.find("/answer/");
            const size_t size = at < end ? std::min<size_t>(std::strtoull(got.c_str() + at + 8, nullptr, 10), m_body.size()) : 0;
            got.erase(0, end + 4);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(size) + "\r\n\r\n";
            if (!sendTwo(c, head, size))
                break;
        }
        ::close(c);
    }

    // The head and the body in one call, as one text of both would go, without copying the body.
    bool sendTwo(int c, const std::string& head, size_t size)
    {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(m_body.data()), size}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        while (parts[1].iov_len > 0) {
            ssize_t n = ::sendmsg(c, &message, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            for (iovec& part : parts) {
                const size_t taken = std::min(size_t(n), part.iov_len);
                part.iov_base = static_cast<char*>(part.iov_base) + taken;
                part.iov_len -= taken;
                n -= ssize_t(taken);
            }
        }
        return true;
    }

    const std::string m_body;
    int m_fd = -1;
    std::thread m_thread;
};

struct Socket
{
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
    int fd;
};

std::string request(size_t size)
{
    return "GET /api/v1/answer/" + std::to_string(size) + " HTTP/1.1\r\nHost: bench\r\n\r\n";
}

// One answer read over a kept-alive HTTP/1.1 connection; the bytes of its body, 0 when it failed.
size_t fetchHttp1(int fd, size_t size, std::vector<char>& buffer)
{
    if (!sendAll(fd, request(size)))
        return 0;
    std::string head;
    size_t body = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return 0;
        head.append(buffer.data(), size_t(n));
        const size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t at = head.find("Content-Length: ");
            if (at == std::string::npos || at > end)
                return 0;
            body = std::stoul(head.substr(at + 16));
            if (head.size() - end - 4 > body)
                return 0;
            size_t received = head.size() - end - 4;
            while (received < body) {
                const ssize_t more = ::recv(fd, buffer.data(), std::min(buffer.size(), body - received), 0);
                if (more <= 0)
                    return 0;
                received += size_t(more);
            }
            return body;
        }
    }
}

// A cleartext HTTP/2 client (connection preface, no upgrade) over one blocking connection.
class H2Fetcher
{
public:
    explicit H2Fetcher(uint16_t port) : m_fd(connectTo(port)), m_buffer(kReadSize)
    {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, [](nghttp2_session*, const uint8_t* data, size_t n, int,
                                                                  void* user) -> ssize_t {
            return sendAll(static_cast<H2Fetcher*>(user)->m_fd, reinterpret_cast<const char*>(data), n)
                ? ssize_t(n)
                : ssize_t(NGHTTP2_ERR_CALLBACK_FAILURE);
        });
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
            callbacks, [](nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t n, void* user) {
                static_cast<H2Fetcher*>(user)->m_received += n;
                return 0;
            });
        nghttp2_session_callbacks_set_on_stream_close_callback(
            callbacks, [](nghttp2_session*, int32_t, uint32_t error, void* user) {
                auto* self = static_cast<H2Fetcher*>(user);
                self->m_closed = true;
                self->m_failed = error != 0;
                return 0;
            });
        nghttp2_session_client_new(&m_session, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, uint32_t(kClientWindow)}};
        nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, 1);
        nghttp2_session_set_local_window_size(m_session, NGHTTP2_FLAG_NONE, 0, kClientWindow);
    }
    ~H2Fetcher()
    {
        nghttp2_session_del(m_session);
        ::close(m_fd);
    }

    // One answer's body bytes, 0 when it failed.
    size_t fetch(size_t size)
    {
        const std::string path = "/api/v1/answer/" + std::to_string(size);
        const auto field = [](const char* name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        const std::string get = "GET", http = "http", authority = "bench";
        const nghttp2_nv head[] = {field(":method", get), field(":scheme", http), field(":authority", authority),
                                   field(":path", path)};
        m_received = 0;
        m_closed = m_failed = false;
        if (nghttp2_submit_request(m_session, nullptr, head, 4, nullptr, nullptr) < 0)
            return 0;
        while (!m_closed) {
            if (nghttp2_session_send(m_session) != 0)
                return 0;
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0 || nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t*>(m_buffer.data()), size_t(n)) < 0)
                return 0;
        }
        nghttp2_session_send(m_session); // the window updates of the last bytes
        return m_failed ? 0 : m_received;
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
    nghttp2_session* m_session = nullptr;
    size_t m_received = 0;
    bool m_closed = false;
    bool m_failed = false;
};

std::set<std::string> tasks()
{
    std::set<std::string> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        ::closedir(dir);
    }
    return ids;
}

// The run time of the given threads in seconds, from the scheduler's nanosecond count.
double cpuSeconds(const std::set<std::string>& threads)
{
    uint64_t ns = 0;
    for (const std::string& id : threads) {
        std::ifstream in("/proc/self/task/" + id + "/schedstat");
        uint64_t run = 0;
        if (in >> run)
            ns += run;
    }
    return double(ns) / 1e9;
}

long statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Starts the peak resident size over from the current one.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figure
{
    double mbPerSecond = 0;
    double proxyCpuMs = 0; // per answer
    long peakRiseMiB = 0;
    bool failed = false;
};

template <typename Fetch>
Figure measure(int answers, size_t size, const std::set<std::string>& proxyThreads, Fetch&& fetch)
{
    resetPeak();
    const long before = statusKiB("VmRSS:");
    const double cpu = cpuSeconds(proxyThreads);
    const auto start = Clock::now();
    Figure f;
    for (int i = 0; i < answers; ++i)
        f.failed = f.failed || fetch() != size;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.mbPerSecond = double(size) * answers / 1e6 / seconds;
    f.proxyCpuMs = (cpuSeconds(proxyThreads) - cpu) * 1e3 / answers;
    f.peakRiseMiB = (statusKiB("VmHWM:") - before) / 1024;
    return f;
}

void print(const char* how, const Figure& f)
{
    std::printf("  %-26s %8.0f MB/s  proxy CPU %7.2f ms per answer  peak RSS +%ld MiB%s\n", how, f.mbPerSecond,
                f.proxyCpuMs, f.peakRiseMiB, f.failed ? "  (some answers FAILED)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(size_t(std::atof(argv[i]) * (1 << 20)));
    if (sizes.empty())
        sizes = {size_t(1) << 20, size_t(40) << 20};
    size_t largest = 0;
    for (size_t s : sizes)
        largest = std::max(largest, s);
    std::printf("load average at start: %s\n", Bench::loadAverage().c_str());
    AnswerServer backend(largest);
    const std::set<std::string> before = tasks();
    const std::string settings = R"({"Port":0,"BindAddress":"127.0.0.1","HTTPRedirectEnabled":true,"HTTPRedirectPort":0,"RestapiPort":)" + std::to_string(backend.port) + "}";
    std::thread proxy([&settings] { StartReverseProxy(const_cast<FxClientLoggerIntf*>(&kQuiet), settings.c_str()); });
    const uint16_t port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20)).value_or(0);
    // The redirect port hands its connections to the HTTP server unclassified: a connection preface
    // opens HTTP/2 there.
    const uint16_t h2Port = Gantry::ReverseProxy::instance().waitForRedirectPort(std::chrono::seconds(20)).value_or(0);
    if (port == 0 || h2Port == 0) {
        std::fprintf(stderr, "the proxy did not start\n");
        return 1;
    }
    std::set<std::string> proxyThreads;
    for (const std::string& id : tasks())
        if (!before.count(id))
            proxyThreads.insert(id);

    std::vector<char> buffer(kReadSize);
    // Each figure's answers on one kept-alive connection of its own.
    const auto overHttp1 = [&](uint16_t to, size_t size) {
        return [&buffer, size, fd = std::make_shared<Socket>(connectTo(to))] { return fetchHttp1(fd->fd, size, buffer); };
    };
    for (size_t size : sizes) {
        // About 400 MiB of answers per figure, at least 4 answers.
        const int answers = int(std::max<size_t>(4, (size_t(400) << 20) / size));
        std::printf("answers of %.1f MiB, %d each:\n", double(size) / (1 << 20), answers);
        print("HTTP/1.1 direct", measure(answers, size, proxyThreads, overHttp1(backend.port, size)));
        print("HTTP/1.1 through the proxy", measure(answers, size, proxyThreads, overHttp1(port, size)));
        H2Fetcher h2(h2Port);
        print("HTTP/2 through the proxy", measure(answers, size, proxyThreads, [&] { return h2.fetch(size); }));
    }
    std::printf("(%zu proxy threads counted)\n", proxyThreads.size());
    std::printf("load average at end: %s\n", Bench::loadAverage().c_str());
    StopReverseProxy();
    proxy.join();
    return 0;
}

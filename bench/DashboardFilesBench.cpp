// A dashboard file through the proxy's public port, the proxy's threads on one core and the clients on
// the others: GETs answered 304 from If-Modified-Since, beside plain GETs of the same file answered 200,
// in the same minute, on kept-alive connections. Prints one line per figure.
//
// Usage: taskset -c <cores> DashboardFilesBench [seconds per figure, default 5] [file size, default 20000]
#include "AllowedCpus.h"

#include "interop/gantry.h"
#include "reverse_proxy/ReverseProxy.h"
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::connectTo;

using Clock = std::chrono::steady_clock;

// The callbacks do nothing, so logging neither mixes with the printed figures nor adds output work
// to the proxy's core. The object sits at namespace scope because the proxy thread is handed its
// address.
const FxClientLoggerIntf kQuiet{[](const char*) {}, [](const char*) {}, [](const char*) {}, [](const char*) {}};
// The same instant as the 1700000000 seconds that main sets as the file's modification time.
// Change both together, or the conditional GET may no longer be answered 304.
const char* const kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";

// One kept-alive connection: sends the request, reads one whole answer, gives its status (0 when the
// connection failed).
class Connection
{
public:
    explicit Connection(uint16_t port) : m_fd(connectTo(port)) {}
    ~Connection() { ::close(m_fd); }

    int exchange(const std::string& request)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. A partial send also counts as a failure.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return 0;
        size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return 0;
        // "HTTP/1.1 " is 9 characters long, so atoi starts at the code and stops at the next
        // space: "HTTP/1.1 304 Not Modified" gives 304.
        const int status = std::atoi(m_buffer.c_str() + 9);
        const size_t cl = m_buffer.find("Content-Length: ");
        // The name must match in case and spacing, and 16 is its length with the colon and space.
        // A match past the end of the headers belongs to the body and is ignored. Without the
        // header the body counts as empty.
        const size_t length = cl != std::string::npos && cl < end ? std::strtoul(m_buffer.c_str() + cl + 16, nullptr, 10) : 0;
        // The 4 is the blank line's "\r\n\r\n". With end at 150 and a 20000-byte body, reading
        // goes on until 20154 bytes are there.
        while (m_buffer.size() < end + 4 + length)
            if (!fill())
                return 0;
        // Only this answer is removed, so the next one starts at offset 0, where the status is
        // looked for.
        m_buffer.erase(0, end + 4 + length);
        return status;
    }

private:
    bool fill()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
        return true;
    }

    int m_fd;
    std::string m_buffer;
};

// Requests per second over the window, each client thread on its own connection, answers counted
// only when their status is the expected one.
double requestsPerSecond(uint16_t port, const std::string& request, int expected, int threads,
                         std::chrono::seconds window)
{
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> wrong{0};
    // One deadline for every thread, set before they start, so connecting falls inside the window.
    // A request begun before the deadline is still finished and counted.
    const auto end = Clock::now() + window;
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&] {
            Connection c(port);
            // Counted locally and added to the shared total once at the end, so the client threads
            // don't contend for one atomic on every request.
            uint64_t n = 0;
            while (Clock::now() < end) {
                if (c.exchange(request) != expected) {
                    ++wrong;
                    return;
                }
                ++n;
            }
            done += n;
        });
    for (auto& c : clients)
        c.join();
    if (wrong) {
        std::fprintf(stderr, "%llu connections got another answer than %d\n", (unsigned long long)wrong.load(), expected);
        std::exit(1);
    }
    return double(done.load()) / double(window.count());
}

std::string cpuText(const std::vector<int>& cpus)
{
    std::string text;
    for (int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 5);
    const size_t fileSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const std::vector<int> cpus = Bench::allowedCpus();
    if (cpus.size() < 2) {
        std::fprintf(stderr, "needs two cores or more: one for the proxy, the others for the clients\n");
        return 1;
    }
    const std::vector<int> proxyCpus(cpus.begin(), cpus.begin() + 1);
    const std::vector<int> clientCpus(cpus.begin() + 1, cpus.end());
    std::printf("load average at start: %s\n", Bench::loadAverage().c_str());

    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("dashboard-files-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::ofstream(root / "index.html") << "<html>dashboard</html>";
    const std::string script = (root / "app.js").string();
    // The temporary stream closes at the end of this statement, so the contents are written before
    // the time is set below. A later write would move the modification time again.
    std::ofstream(script) << std::string(fileSize, 'x');
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, script.c_str(), times, 0);

    // The proxy's threads start here and keep this one core.
    Bench::pinTo(proxyCpus);
    // Port 0 lets the system pick a free port; the one in use is read back below.
    const std::string settings = R"({"Port":0,"BindAddress":"127.0.0.1","StaticPath":")" + root.string() + "\"}";
    // The settings are captured by value, so the text stays alive for as long as the thread uses
    // it.
    std::thread proxy([settings] { StartReverseProxy(const_cast<FxClientLoggerIntf*>(&kQuiet), settings.c_str()); });
    const uint16_t port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20)).value_or(0);
    // A new thread inherits its creator's affinity, so this waits until the proxy is up on its own
    // core. The client threads are created later and inherit this set.
    Bench::pinTo(clientCpus);
    if (port == 0) {
        std::fprintf(stderr, "the proxy did not start\n");
        return 1;
    }
    // With two cores only one is left for the clients, yet two connections run; with eight cores
    // there are seven.
    const int threads = int(std::max<size_t>(2, clientCpus.size()));
    std::printf("proxy on core %s, %d client connections on cores %s, %zu-byte file, %lld s per figure\n",
                cpuText(proxyCpus).c_str(), threads, cpuText(clientCpus).c_str(), fileSize,
                (long long)window.count());

    const std::string conditional =
        std::string("GET /app.js HTTP/1.1\r\nHost: bench\r\nIf-Modified-Since: ") + kModifiedText + "\r\n\r\n";
    const std::string plain = "GET /app.js HTTP/1.1\r\nHost: bench\r\n\r\n";
    const double notModified = requestsPerSecond(port, conditional, 304, threads, window);
    const double whole = requestsPerSecond(port, plain, 200, threads, window);
    std::printf("conditional GET answered 304: %.0f requests/s\n", notModified);
    std::printf("plain GET answered 200 (%zu bytes): %.0f requests/s, ratio 304/200 %.2f\n", fileSize, whole,
                notModified / whole);

    // The stop has to precede the join, and the directory goes only after the proxy's thread has
    // ended, so its files stay in place while it serves.
    StopReverseProxy();
    proxy.join();
    std::filesystem::remove_all(root);
    std::printf("load average at end: %s\n", Bench::loadAverage().c_str());
    return 0;
}

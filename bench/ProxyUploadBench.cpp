// An upload of 1 GiB through the reverse proxy's public port against the same upload sent straight
// to the REST front end's own port, side by side, with the growth of the server's resident memory
// during each. The server (front end and proxy) runs on the first allowed core, the client on the
// others. Prints one line per round and the load average.
#include "AllowedCpus.h"

#include "interop/gantry.h"
#include "restapi_frontend/HttpFrontend.h"
#include "reverse_proxy/ReverseProxy.h"
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::sendAll;

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSize = 1ull << 30;
constexpr int kRounds = 3;
constexpr const char* kBoundary = "b3nchB0undary";

const FxClientLoggerIntf kQuiet{[](const char*) {}, [](const char*) {}, [](const char*) {}, [](const char*) {}};

// The upload is a note with a padding part that the front end reads and drops: no disk in the way.
void answerAtOnce(void*, const FxRequest* request, const FxDocumentLocator*, FxElementType, const char*, const char*)
{
    HttpFrontendReceiveData(request->requestId, "{\"id\":\"n1\"}");
}

long rssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Result
{
    double mibPerSecond = 0;
    long rssGrowthMiB = 0;
    int status = 0;
};

// One upload on a new connection; the answer's status and the time until it arrived.
Result upload(uint16_t port)
{
    const std::string head = std::string("--") + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{\"upload_type\":\"Note\"}\r\n--" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"pad\"; filename=\"pad.bin\"\r\n\r\n";
    const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
    const std::string request = "POST /api/v1/canvases/c1/uploads-folder HTTP/1.1\r\nHost: bench\r\nPrivate-Token: t\r\n"
                                "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
        "\r\nContent-Length: " + std::to_string(head.size() + kSize + tail.size()) + "\r\n\r\n" + head;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    std::atomic<bool> sampling{true};
    const long before = rssKb();
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), rssKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<char> piece(1 << 20, 'p');
    const auto began = Clock::now();
    bool ok = sendAll(fd, request.data(), request.size());
    for (uint64_t left = kSize; ok && left > 0; left -= piece.size())
        ok = sendAll(fd, piece.data(), piece.size());
    ok = ok && sendAll(fd, tail.data(), tail.size());
    char answer[512] = {};
    const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    sampling = false;
    sampler.join();
    ::close(fd);
    Result r;
    r.status = got >= 12 ? std::atoi(answer + 9) : 0;
    r.mibPerSecond = ok ? double(kSize >> 20) / seconds : 0;
    r.rssGrowthMiB = (peak - before) / 1024;
    return r;
}

} // namespace

int main()
{
    const std::vector<int> cpus = Bench::allowedCpus();
    const std::vector<int> serverCpus(cpus.begin(), cpus.begin() + 1);
    const std::vector<int> clientCpus(cpus.size() > 1 ? cpus.begin() + 1 : cpus.begin(), cpus.end());
    std::printf("load average at start: %s; server on core %d, client on %zu other core(s)\n", Bench::loadAverage().c_str(),
                serverCpus.front(), clientCpus.size());
    // The server's threads start on its core and keep it.
    Bench::pinTo(serverCpus);
    static FxCallowayIntf table{};
    table.create_element = answerAtOnce;
    std::thread frontend([] {
        StartHttpFrontend(const_cast<FxClientLoggerIntf*>(&kQuiet), &table, R"({"BindAddress":"127.0.0.1","Port":0})");
    });
    const uint16_t rest = Gantry::HttpFrontend::waitForListening();
    const std::string settings = R"({"Port":0,"BindAddress":"127.0.0.1","RestapiPort":)" + std::to_string(rest) + "}";
    std::thread proxy([settings] { StartReverseProxy(const_cast<FxClientLoggerIntf*>(&kQuiet), settings.c_str()); });
    const uint16_t port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20)).value_or(0);
    Bench::pinTo(clientCpus);
    if (!rest || !port) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    upload(rest); // warms both paths' allocations
    upload(port);
    for (int round = 1; round <= kRounds; ++round) {
        const Result direct = upload(rest);
        const Result proxied = upload(port);
        std::printf("round %d, 1 GiB upload: direct %.0f MiB/s (status %d, RSS +%ld MiB), through the proxy %.0f MiB/s "
                    "(status %d, RSS +%ld MiB), ratio %.1f %%\n",
                    round, direct.mibPerSecond, direct.status, direct.rssGrowthMiB, proxied.mibPerSecond,
                    proxied.status, proxied.rssGrowthMiB, 100.0 * proxied.mibPerSecond / direct.mibPerSecond);
    }
    StopReverseProxy();
    proxy.join();
    StopHttpFrontend();
    frontend.join();
    std::printf("load average at end: %s\n", Bench::loadAverage().c_str());
    return 0;
}

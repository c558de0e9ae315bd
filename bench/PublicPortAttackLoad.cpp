// A load program, not a Google Benchmark: one attack on the public port of a running qv-brevia-server
// (started on its own, so that two builds can be attacked side by side), while a second client GETs
// /api/v1/server-info in a loop. Prints the program's descriptors and resident memory before, at
// their peak and 10 s after the attack, and the latencies of the second client, which comes from
// another loopback address.
//   PublicPortAttackLoad <attack> <port> <pid> [count-or-bytes] [seconds]
#include "Http1Attacks.h"
#include "Percentile.h"

#include "support/LoopbackSocket.h"
#include "support/ProcessFigures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bench::percentile;

struct Attack
{
    size_t defaultSize;
    std::function<std::string(uint16_t port, size_t size, int seconds)> run;
};

const std::map<std::string, Attack>& attacks()
{
    namespace A = Bench::Http1Attacks;
    static const std::map<std::string, Attack> table{
        {"keepalive-close", {10000, [](uint16_t p, size_t n, int) { return A::keepAliveClose(p, n); }}},
        {"chunk-ext", {1ull << 30, [](uint16_t p, size_t n, int) { return A::chunkExtension(p, n); }}},
        {"trailer", {1ull << 30, [](uint16_t p, size_t n, int) { return A::trailer(p, n); }}},
        {"slowloris", {2000, [](uint16_t p, size_t n, int s) { return A::slowHeads(p, n, s); }}},
        {"idle", {2000, [](uint16_t p, size_t n, int s) { return A::idleKeptAlive(p, n, s); }}},
        {"slow-body", {2000, [](uint16_t p, size_t n, int s) { return A::stalledBodies(p, n, s); }}},
        {"cross-site", {3, [](uint16_t p, size_t n, int) { return A::crossSiteBodies(p, n); }}},
        {"wrong-token", {3, [](uint16_t p, size_t n, int) { return A::wrongTokenBodies(p, n); }}},
        {"trickle-body", {1000, [](uint16_t p, size_t n, int s) { return A::trickledBodies(p, n, s); }}},
        {"one-address", {5000, [](uint16_t p, size_t n, int s) { return A::oneAddress(p, n, s); }}},
        {"ranges", {200, [](uint16_t p, size_t n, int) { return A::manyRanges(p, n); }}},
    };
    return table;
}

int descriptors(long pid) { return TestSupport::openDescriptors(pid); }

long rssMiB(long pid) { return TestSupport::statusKb(pid, "VmRSS") / 1024; }

// One GET answered whole on a fresh connection from 127.0.0.2 (another client than the attacker's
// 127.0.0.1), in milliseconds; negative when it failed.
double probeOnce(uint16_t port)
{
    const auto start = Clock::now();
    const int fd = TestSupport::connectFromWithin("127.0.0.2", port, timeval{10, 0}, timeval{10, 0});
    bool ok = fd >= 0;
    const std::string get = "GET /api/v1/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ok = ok && ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size());
    std::string got;
    char bytes[4096];
    for (ssize_t n; ok && (n = ::recv(fd, bytes, sizeof bytes, 0)) > 0;)
        got.append(bytes, size_t(n));
    if (fd >= 0)
        ::close(fd);
    ok = ok && got.rfind("HTTP/1.1 200", 0) == 0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ok ? ms : -ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || !attacks().count(argv[1])) {
        std::fprintf(stderr, "usage: %s <attack> <port> <pid> [count-or-bytes] [seconds]\nattacks:", argv[0]);
        for (const auto& [name, attack] : attacks())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const Attack& attack = attacks().at(argv[1]);
    const uint16_t port = uint16_t(std::atoi(argv[2]));
    const long pid = std::atol(argv[3]);
    const size_t size = argc > 4 ? size_t(std::strtoull(argv[4], nullptr, 10)) : attack.defaultSize;
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 100;

    const int fdsBefore = descriptors(pid);
    const long rssBefore = rssMiB(pid);
    std::atomic<bool> stop{false};
    std::atomic<int> fdsPeak{fdsBefore};
    std::atomic<long> rssPeak{rssBefore};
    std::thread sampler([&] {
        while (!stop) {
            fdsPeak = std::max(fdsPeak.load(), descriptors(pid));
            rssPeak = std::max(rssPeak.load(), rssMiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<double> latencies;
    int probeFailures = 0;
    std::thread probe([&] {
        while (!stop) {
            const double ms = probeOnce(port);
            if (ms < 0)
                ++probeFailures;
            latencies.push_back(ms < 0 ? -ms : ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = Clock::now();
    const std::string outcome = attack.run(port, size, seconds);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    probe.join();
    sampler.join();
    // The attack's connections are closed: what the program gives back once freed memory has decayed.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("%s: %s in %.1f s\n", argv[1], outcome.c_str(), took);
    std::printf("  descriptors before %d peak %d after 10 s %d; RSS MiB before %ld peak %ld after 10 s %ld\n",
                fdsBefore, fdsPeak.load(), descriptors(pid), rssBefore, rssPeak.load(), rssMiB(pid));
    std::printf("  second client: %zu GETs, %d failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", latencies.size(),
                probeFailures, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::ifstream load("/proc/loadavg");
    std::string average;
    std::getline(load, average);
    std::printf("  load average %s\n", average.c_str());
    return 0;
}

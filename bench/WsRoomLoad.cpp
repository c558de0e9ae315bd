// One canvas room of the WebSocket bridge under load: S sockets on "/ws" of a running proxy join the same
// canvas with the same token, so they share one room and one change stream of the scripted REST API built
// into this program. The program writes widget records into that stream at R per second, each stamped with
// its send time (CLOCK_MONOTONIC), and every socket records when each event reaches it. After a warm-up, a
// window is measured: the 50th and 99th percentile and the largest delivery latency, the events delivered
// against sockets x events, and the load average at start and end.
//
//   WsRoomLoad [sockets, default 500] [events per second, default 100] [window s, default 20]
//              [warm-up s, default 3] [client threads, default 3] [shared|split, default shared]
//
// Measure it pinned: taskset -c 12-14 build/bench/WsRoomLoad. Shared, every thread may run on every core
// the program was given; split, with three or more cores, the client threads share the last one and the
// proxy, the scripted API and the feeder the others (the clients' core then limits the figures).
#include "AllowedCpus.h"

#include "support/LogRecorder.h"
#include "support/RunningProxy.h"
#include "support/ScriptedApi.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const char* const kCanvas = "load-canvas";
const char* const kToken = "load-token";

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using Bench::allowedCpus;

void pinThread(pthread_t thread, const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

std::string cpuText(const std::vector<int>& cpus)
{
    std::string text;
    for (int cpu : cpus)
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

// The number in the text member of that name ("seq":"12"), or -1.
int64_t stampedMember(std::string_view text, std::string_view key)
{
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
        return -1;
    const char* begin = text.data() + at + key.size();
    int64_t value = -1;
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

// One event as a socket saw it.
struct Delivery
{
    uint32_t seq;
    int64_t latencyNs;
};

// One client socket; written only by the thread of its client group.
struct Socket
{
    explicit Socket(asio::io_context& io) : ws(io) {}
    websocket::stream<tcp::socket> ws;
    std::vector<Delivery> deliveries;
};

// A thread with many client sockets of the bridge, each reading on a coroutine of the thread's context.
class ClientGroup
{
public:
    struct Counts
    {
        std::atomic<size_t> joined{0};    // sockets that sent their join
        std::atomic<size_t> ready{0};     // sockets that received a first event
        std::atomic<size_t> failed{0};    // sockets that could not connect or join
        std::atomic<size_t> delivered{0}; // numbered events received, over all sockets
    };

    ClientGroup(uint16_t port, size_t sockets, Counts& counts) : m_port(port), m_counts(counts)
    {
        for (size_t i = 0; i < sockets; ++i)
            m_sockets.push_back(std::make_unique<Socket>(m_io));
    }

    ~ClientGroup()
    {
        if (m_thread.joinable())
            finish();
    }

    void start()
    {
        for (const auto& s : m_sockets)
            asio::co_spawn(m_io, run(*s), asio::detached);
        m_thread = std::thread([this] {
            m_tid = pid_t(::gettid());
            m_io.run();
        });
    }
    std::thread& thread() { return m_thread; }
    pid_t tid() const { return m_tid; }

    // Closes every socket from the client's side; the thread ends when their coroutines have.
    void finish()
    {
        asio::post(m_io, [this] {
            for (const auto& s : m_sockets) {
                boost::system::error_code ignored;
                s->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
                s->ws.next_layer().close(ignored);
            }
        });
        m_thread.join();
    }

    const std::vector<std::unique_ptr<Socket>>& sockets() const { return m_sockets; }

private:
    asio::awaitable<void> run(Socket& s)
    {
        const auto use = asio::as_tuple(asio::use_awaitable);
        auto [connectError] =
            co_await s.ws.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), m_port}, use);
        if (connectError) {
            ++m_counts.failed;
            co_return;
        }
        auto [handshakeError] = co_await s.ws.async_handshake("proxy.test", "/ws", use);
        if (handshakeError) {
            ++m_counts.failed;
            co_return;
        }
        s.ws.text(true);
        const std::string join =
            std::string(R"({"action":"join","canvasId":")") + kCanvas + R"(","token":")" + kToken + "\"}";
        auto [writeError, written] = co_await s.ws.async_write(asio::buffer(join), use);
        if (writeError) {
            ++m_counts.failed;
            co_return;
        }
        ++m_counts.joined;
        beast::flat_buffer buffer;
        bool seen = false;
        for (;;) {
            auto [readError, n] = co_await s.ws.async_read(buffer, use);
            const int64_t arrived = nowNs();
            if (readError)
                co_return;
            const auto data = buffer.data();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            const int64_t seq = stampedMember(text, R"("seq":")");
            const int64_t sent = stampedMember(text, R"("sent":")");
            if (seq >= 0 && sent > 0) {
                s.deliveries.push_back({uint32_t(seq), arrived - sent});
                ++m_counts.delivered;
            }
            if (!seen) {
                seen = true;
                ++m_counts.ready;
            }
            buffer.consume(buffer.size());
        }
    }

    const uint16_t m_port;
    Counts& m_counts;
    asio::io_context m_io;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
};

// Nanoseconds that one thread of this process has run, or that the whole process has.
int64_t threadCpuNs(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t ns = 0;
    in >> ns;
    return ns;
}

int64_t processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A widget record of the room's canvas, stamped with its number and send time as texts, which the bridge
// passes through unchanged.
std::string record(int64_t seq, int64_t sentNs)
{
    return R"({"seq":")" + std::to_string(seq) + R"(","sent":")" + std::to_string(sentNs) +
        R"(","state":"live","widget_type":"Note"})" "\n";
}

double percentile(const std::vector<int64_t>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[i]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
    const size_t socketCount = size_t(arg(1, 500));
    const long rate = arg(2, 100);
    const long windowSeconds = arg(3, 20);
    const long warmupSeconds = arg(4, 3);
    const size_t groupCount = size_t(std::max(1L, arg(5, 3)));
    const bool shared = argc <= 6 || std::string(argv[6]) != "split";
    if (socketCount == 0 || rate <= 0 || windowSeconds <= 0 || warmupSeconds < 0) {
        std::fprintf(stderr, "usage: WsRoomLoad [sockets] [events per second] [window s] [warm-up s] "
                             "[client threads] [shared|split]\n");
        return 2;
    }
    const std::string loadAtStart = Bench::loadAverage();

    // The proxy, the scripted API and the feeder start from this thread and inherit its cores.
    const std::vector<int> cpus = allowedCpus();
    std::vector<int> serverCpus = cpus, clientCpus = cpus;
    if (cpus.size() >= 3 && !shared) {
        clientCpus = {cpus.back()};
        serverCpus.pop_back();
        pinThread(pthread_self(), serverCpus);
    }

    char dirTemplate[] = "/tmp/WsRoomLoad.XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dashboard(dirTemplate);
    std::ofstream(dashboard / "index.html") << "<html>dashboard</html>";

    ScriptedApi api;
    api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, "", "application/x-ndjson", true};
    });
    RunningProxy proxy(R"("BindAddress":"127.0.0.1","SessionSecret":"load-secret","StaticPath":")" +
                       dashboard.string() + R"(","ApiBaseURL":")" + api.url() + "\"");

    ClientGroup::Counts counts;
    std::vector<std::unique_ptr<ClientGroup>> groups;
    for (size_t g = 0; g < groupCount; ++g) {
        const size_t n = socketCount / groupCount + (g < socketCount % groupCount ? 1 : 0);
        groups.push_back(std::make_unique<ClientGroup>(proxy.port(), n, counts));
    }
    for (const auto& g : groups) {
        g->start();
        pinThread(g->thread().native_handle(), clientCpus);
    }
    std::printf("sockets %zu, %ld events/s, warm-up %ld s, window %ld s, %zu client threads on cores %s, "
                "proxy on cores %s\n",
                socketCount, rate, warmupSeconds, windowSeconds, groupCount, cpuText(clientCpus).c_str(),
                cpuText(serverCpus).c_str());
    const bool allJoined =
        waitUntil([&] { return counts.joined + counts.failed == socketCount; }, std::chrono::seconds(60));
    if (!allJoined || counts.failed > 0 || !api.waitForStreams(1)) {
        std::fprintf(stderr, "joins: %zu of %zu, %zu failed, %zu streams\n", counts.joined.load(), socketCount,
                     counts.failed.load(), api.streamCount());
        return 1;
    }
    // Unnumbered records until every socket has one: then every join has reached the room.
    const bool allReady = waitUntil(
        [&] {
            api.write(0, R"({"state":"live","widget_type":"Note"})" "\n");
            return counts.ready == socketCount;
        },
        std::chrono::seconds(60));
    if (!allReady) {
        std::fprintf(stderr, "only %zu of %zu sockets receive events\n", counts.ready.load(), socketCount);
        return 1;
    }
    std::printf("streams opened: %zu\n", api.streamCount());
    LogRecorder::instance().clear();

    // Paced sends: event k goes at start + k / rate.
    const long total = rate * (warmupSeconds + windowSeconds);
    const long firstCounted = rate * warmupSeconds;
    const auto clientCpuNs = [&] {
        int64_t ns = 0;
        for (const auto& g : groups)
            ns += threadCpuNs(g->tid());
        return ns;
    };
    int64_t processAtWindow = 0, clientsAtWindow = 0;
    const auto start = Clock::now();
    for (long k = 0; k < total; ++k) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(k * 1000000000LL / rate));
        if (k == firstCounted) {
            processAtWindow = processCpuNs();
            clientsAtWindow = clientCpuNs();
        }
        api.write(0, record(k, nowNs()));
    }
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(total * 1000000000LL / rate));
    const int64_t clientsInWindow = clientCpuNs() - clientsAtWindow;
    const int64_t serverInWindow = processCpuNs() - processAtWindow - clientsInWindow;
    const size_t expected = socketCount * size_t(total - firstCounted);
    // A short drain for the last events; the deliveries are read once the client threads have ended.
    waitUntil([&] { return counts.delivered >= socketCount * size_t(total); }, std::chrono::seconds(5));
    const std::string loadAtEnd = Bench::loadAverage();
    for (const auto& g : groups)
        g->finish();

    std::vector<int64_t> latencies;
    latencies.reserve(expected);
    // Per event, the first and the last socket's latency: their difference is the time one broadcast takes.
    std::vector<int64_t> first(size_t(total), INT64_MAX), last(size_t(total), INT64_MIN);
    size_t outOfOrder = 0;
    for (const auto& g : groups)
        for (const auto& s : g->sockets()) {
            int64_t previous = -1;
            for (const Delivery& d : s->deliveries) {
                if (int64_t(d.seq) <= previous)
                    ++outOfOrder;
                previous = d.seq;
                if (long(d.seq) < firstCounted || long(d.seq) >= total)
                    continue;
                latencies.push_back(d.latencyNs);
                first[d.seq] = std::min(first[d.seq], d.latencyNs);
                last[d.seq] = std::max(last[d.seq], d.latencyNs);
            }
        }
    std::vector<int64_t> firstSorted, spread;
    for (long k = firstCounted; k < total; ++k)
        if (first[size_t(k)] != INT64_MAX) {
            firstSorted.push_back(first[size_t(k)]);
            spread.push_back(last[size_t(k)] - first[size_t(k)]);
        }
    std::sort(latencies.begin(), latencies.end());
    std::sort(firstSorted.begin(), firstSorted.end());
    std::sort(spread.begin(), spread.end());
    std::printf("delivery latency ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(latencies, 0.50),
                percentile(latencies, 0.99), latencies.empty() ? 0.0 : double(latencies.back()) / 1e6);
    std::printf("first socket of each event ms: p50 %.2f  p99 %.2f; first to last socket ms: p50 %.2f  p99 %.2f\n",
                percentile(firstSorted, 0.50), percentile(firstSorted, 0.99), percentile(spread, 0.50),
                percentile(spread, 0.99));
    std::printf("events delivered %zu of %zu expected (%zu sockets x %ld events), %zu out of order\n",
                latencies.size(), expected, socketCount, total - firstCounted, outOfOrder);
    const double windowMessages = double(socketCount) * double(total - firstCounted);
    std::printf("CPU in the window: proxy, API and feeder %.2f s (%.1f us per message sent), clients %.2f s\n",
                double(serverInWindow) / 1e9, double(serverInWindow) / 1e3 / windowMessages,
                double(clientsInWindow) / 1e9);
    std::printf("load average at start: %s\nload average at end:   %s\n", loadAtStart.c_str(), loadAtEnd.c_str());
    proxy.stop();
    std::filesystem::remove_all(dashboard);
    return 0;
}

// Route dispatch of the REST front end, and GET requests over 64 keep-alive connections to a back
// end that answers inside its callback.
#include "interop/ClientLogger.h"
#include "interop/gantry.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "restapi_frontend/HttpFrontend.h"
#include "restapi_frontend/Mux.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

Gantry::HttpRequest makeRequest(boost::beast::http::verb method, const std::string& target)
{
    Gantry::HttpRequest r;
    r.message.method(method);
    r.message.target(target);
    r.message.set("Private-Token", "token");
    r.splitTarget();
    return r;
}

void RouteDispatch(benchmark::State& state)
{
    using boost::beast::http::verb;
    std::vector<Gantry::HttpRequest> requests;
    requests.push_back(makeRequest(verb::get, "/api/v1/canvases/c1/notes?subscribe=1"));
    requests.push_back(makeRequest(verb::get, "/api/v1/canvases/c1/images/w1/annotations"));
    requests.push_back(makeRequest(verb::patch, "/api/v1/users/5/access-tokens/t1"));
    requests.push_back(makeRequest(verb::get, "/api/v1/clients/cl/video-outputs/vo"));
    requests.push_back(makeRequest(verb::delete_, "/api/v1/canvas-folders/f1/children"));
    requests.push_back(makeRequest(verb::get, "/api/v1/mipmaps/abcdef/3?page=2"));
    requests.push_back(makeRequest(verb::get, "/api/v1/canvases/c1/bogus"));
    requests.push_back(makeRequest(verb::post, "/api/v1/users/login"));
    const Gantry::ClientLogger log;
    const Gantry::Mux mux(log);
    size_t i = 0;
    for (auto _ : state) {
        auto route = mux.route(requests[i++ % requests.size()]);
        benchmark::DoNotOptimize(route);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(RouteDispatch);

void answerAtOnce(void*, const FxRequest* r, bool, const FxDocumentLocator*, const char*)
{
    HttpFrontendReceiveData(r->requestId, "{\"id\":\"c1\",\"name\":\"Canvas\"}");
}

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One GET and its whole reply (Content-Length form, as a single-shot answer is sent).
bool roundTrip(int fd, std::string& buffer)
{
    static const std::string request = "GET /api/v1/canvases/c1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    buffer.clear();
    char chunk[4096];
    for (;;) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t cl = buffer.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) {
                const size_t length = std::stoul(buffer.substr(cl + 16));
                if (buffer.size() >= end + 4 + length)
                    return true;
            }
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

void KeepAliveGet(benchmark::State& state)
{
    static FxCallowayIntf table{};
    table.get_document = answerAtOnce;
    static const FxClientLoggerIntf logger{};
    std::thread frontend([] {
        StartHttpFrontend(const_cast<FxClientLoggerIntf*>(&logger), &table, R"({"BindAddress":"127.0.0.1","Port":0})");
    });
    const uint16_t port = Gantry::HttpFrontend::waitForListening();
    constexpr int kConnections = 64;
    const int perConnection = int(state.range(0));
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(kConnections);
        std::vector<std::thread> clients;
        std::atomic<int> failures{0};
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kConnections; ++c) {
            clients.emplace_back([&, c] {
                const int fd = connectTo(port);
                std::string buffer;
                latencies[size_t(c)].reserve(size_t(perConnection));
                for (int i = 0; i < perConnection; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    if (!roundTrip(fd, buffer)) {
                        ++failures;
                        break;
                    }
                    latencies[size_t(c)].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
                ::close(fd);
            });
        }
        for (auto& t : clients)
            t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> all;
        for (auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        state.counters["req_per_s"] = double(all.size()) / seconds;
        state.counters["p99_ms"] = all.empty() ? 0 : all[size_t(double(all.size() - 1) * 0.99)];
        state.counters["failures"] = failures.load();
    }
    StopHttpFrontend();
    frontend.join();
}
BENCHMARK(KeepAliveGet)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();


Locking::Mutex g_subscriptionsMutex;
std::vector<int> g_subscriptions LOCKING_GUARDED_BY(g_subscriptionsMutex);

void recordSubscription(void*, const FxRequest* r, bool, const FxDocumentLocator*, FxElementType, const char*)
{
    Locking::ScopedLock lock(g_subscriptionsMutex);
    g_subscriptions.push_back(r->requestId);
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 1,000 open subscriptions, each answered ten times a second for the given seconds, read by one
// polling client thread; the figure is the growth of this process's resident memory.
void OpenSubscriptions(benchmark::State& state)
{
    static FxCallowayIntf table{};
    table.get_element_list = recordSubscription;
    table.unsubscribe = [](void*, int) {};
    static const FxClientLoggerIntf logger{};
    constexpr int kSubscriptions = 1000;
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        g_subscriptions.clear();
        std::thread frontend([] {
            StartHttpFrontend(const_cast<FxClientLoggerIntf*>(&logger), &table,
                              R"({"BindAddress":"127.0.0.1","Port":0})");
        });
        const uint16_t port = Gantry::HttpFrontend::waitForListening();
        const std::string request =
            "GET /api/v1/canvases/c1/notes?subscribe=1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n";
        std::vector<pollfd> fds;
        for (int i = 0; i < kSubscriptions; ++i) {
            const int fd = connectTo(port);
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            fds.push_back(pollfd{fd, POLLIN, 0});
        }
        for (;;) {
            Locking::ScopedLock lock(g_subscriptionsMutex);
            if (g_subscriptions.size() == size_t(kSubscriptions))
                break;
        }
        std::atomic<bool> reading{true};
        std::atomic<uint64_t> bytes{0};
        std::thread reader([&] {
            char buf[65536];
            while (reading) {
                if (::poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                for (auto& p : fds)
                    if (p.revents & POLLIN) {
                        const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
                        if (n > 0)
                            bytes += uint64_t(n);
                    }
            }
        });
        const double before = residentMiB();
        const std::string answer = R"([{"id":"n1","text":"a note of moderate length","x":10,"y":20}])";
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < seconds * 10; ++tick) {
            for (int id : g_subscriptions)
                HttpFrontendReceiveData(id, answer.c_str());
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (tick + 1)));
        }
        const double after = residentMiB();
        reading = false;
        reader.join();
        for (auto& p : fds)
            ::close(p.fd);
        StopHttpFrontend();
        frontend.join();
        state.counters["rss_growth_MiB"] = after - before;
        state.counters["answers"] = double(seconds * 10 * kSubscriptions);
        state.counters["client_MiB"] = double(bytes.load()) / (1024.0 * 1024.0);
    }
}
BENCHMARK(OpenSubscriptions)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

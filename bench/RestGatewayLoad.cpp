// The REST gateway under load, with the server in this process on the JSON store:
// 1. server info through the HTTP front end and the REST back end: 64 client threads, each on one
//    kept-alive connection, request after request for the given time; requests per second and latency;
// 2. the first request of new tokens: each of N fresh accounts asks for the canvas once, which validates
//    its token and opens its in-process connection into the sync server before the answer; latency.
//
//   RestGatewayLoad [seconds, default 5] [connections, default 64] [new tokens, default 100]

#include "RestLoadSetup.h"

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Bench::percentile;

void serverInfo(TestSupport::CallowayTestServer& server, int seconds, int connections)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&, i] {
            TestSupport::HttpTestClient http(server.port());
            std::vector<double>& mine = latencies[std::size_t(i)];
            while (!stop.load(std::memory_order_relaxed)) {
                const auto begin = Clock::now();
                const auto r = http.get("/api/v1/server-info");
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                if (r.status != 200)
                    ++failures;
            }
        });
    const auto begin = Clock::now();
    // The main thread keeps serving the sync server's work meanwhile, as in the program.
    while (Clock::now() - begin < std::chrono::seconds(seconds))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stop = true;
    for (std::thread& t : clients)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::printf("server-info: %d connections, %zu requests in %.2f s: %.0f req/s, p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms, failures %d\n",
                connections, all.size(), elapsed, double(all.size()) / elapsed, percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0), failures.load());
}

void newTokens(TestSupport::CallowayTestServer& server, int count)
{
    std::vector<QString> tokens;
    for (int i = 0; i < count; ++i)
        tokens.push_back(server.createAccount(QStringLiteral("load%1@example.org").arg(i)).token);
    const std::string canvas = "/api/v1/canvases/" + server.canvasId().toStdString();
    std::vector<double> latencies;
    int refused = 0;
    for (const QString& token : tokens) {
        std::promise<double> took;
        auto answer = took.get_future();
        std::thread client([&] {
            TestSupport::HttpTestClient http(server.port());
            const auto begin = Clock::now();
            const auto r = http.get(canvas, {{"Private-Token", token.toStdString()}});
            if (r.status == 0 || r.status == 401 || r.status == 403)
                ++refused;
            took.set_value(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        });
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        client.join();
        latencies.push_back(answer.get());
    }
    std::printf("first request of a new token: %d tokens: p50 %.2f ms, p99 %.2f ms, max %.2f ms, refused %d\n",
                count, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), refused);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
    const int tokens = argc > 3 ? std::atoi(argv[3]) : 100;
    Bench::RestLoadSetup setup("RestGatewayLoad");

    TestSupport::CallowayTestServer* running = setup.start();
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    serverInfo(server, seconds, connections);
    newTokens(server, tokens);
    return 0;
}

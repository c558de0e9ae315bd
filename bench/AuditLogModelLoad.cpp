// The audit log model of the REST API under load, with the server in this process on PostgreSQL:
// 1. pages of 100 events, newest first, from a log of N rows: C client threads on kept-alive connections,
//    request after request for the given time; requests per second and latency;
// 2. the CSV export of the E events of one author among them; time until the download is complete.
//
//   AuditLogModelLoad [rows, default 1000000] [seconds, default 5] [connections, default 16]
//                     [exported, default 100000]

#include "RestLoadSetup.h"

#include "support/HttpTestClient.h"
#include "support/PgTestDatabase.h"
#include "support/calloway/CallowayTestServer.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerLevelModels.h"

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

// Rows of author 7 every rows/exported rows, the others of author 8; one insert on the server side.
bool seed(PgTestDatabase& database, int rows, int exported)
{
    const int every = std::max(1, rows / std::max(1, exported));
    const bool inserted = database.exec(QStringLiteral("INSERT INTO qv_brevia.audit_logs (target_type, target_id, ip_address, "
                                        "user_id, action, details) SELECT 'canvas', 'canvas-' || (n % 1000), "
                                        "'10.0.0.1', CASE WHEN n % %1 = 0 THEN 7 ELSE 8 END, 'rename', "
                                        "'{\"name\":\"a, \"\"b\"\"\"}' FROM generate_series(1, %2) AS n")
                             .arg(every)
                             .arg(rows));
    // The planner's statistics of the table, as the database's own analysis keeps them for a log that grew
    // over time: without them it guesses and may sort every match of a page's filter.
    return inserted && database.exec(QStringLiteral("ANALYZE qv_brevia.audit_logs"));
}

void pages(TestSupport::CallowayTestServer& server, int seconds, int connections)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    const std::string token = server.admin().token.toStdString();
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&, i] {
            TestSupport::HttpTestClient http(server.port());
            std::vector<double>& mine = latencies[std::size_t(i)];
            while (!stop.load(std::memory_order_relaxed)) {
                const auto begin = Clock::now();
                const auto r = http.get("/api/v1/audit-log?per_page=100", {{"Private-Token", token}});
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                if (r.status != 200)
                    ++failures;
            }
            ++finished;
        });
    const auto begin = Clock::now();
    while (Clock::now() - begin < std::chrono::seconds(seconds))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stop = true;
    // The requests still under way need the main thread to finish.
    while (finished.load() < connections)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (std::thread& t : clients)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::printf("pages of 100: %d connections, %zu requests in %.2f s: %.0f req/s, p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms, failures %d\n",
                connections, all.size(), elapsed, double(all.size()) / elapsed, percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0), failures.load());
}

void exportCsv(TestSupport::CallowayTestServer& server)
{
    const auto begin = Clock::now();
    const auto r = server.requestAs(server.admin().token, "GET", "/api/v1/audit-log/export-csv?author_id=7");
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("CSV export: status %d, %lld lines, %lld bytes in %.2f s\n", r.status,
                static_cast<long long>(r.body.count('\n')), static_cast<long long>(r.body.size()), took);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
    const int exported = argc > 4 ? std::atoi(argv[4]) : 100000;
    Bench::RestLoadSetup setup("AuditLogModelLoad");
    if (!PgTestDatabase::available()) {
        std::fprintf(stderr, "AuditLogModelLoad: %s\n", PgTestDatabase::skipMessage());
        return 1;
    }

    TestSupport::CallowayTestServer* running = setup.start(Bench::RestLoadSetup::Store::Postgres);
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    if (!server.database() || !seed(*server.database(), rows, exported)) {
        std::fprintf(stderr, "AuditLogModelLoad: the log was not seeded\n");
        return 1;
    }
    Calloway::installServerLevelModels(server.calloway());
    pages(server, seconds, connections);
    exportCsv(server);
    return 0;
}

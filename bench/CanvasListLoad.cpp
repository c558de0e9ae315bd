// The canvas list under load, with the server in this process on the JSON store: N canvases are filed
// in the administrator's home folder, then one client asks for the whole list again and again; latency.
// The back end's thread runs alone on the first CPU the process may use (taskset), the clients on the others.
//
//   CanvasListLoad [canvases, default 10000] [requests, default 50]

#include "RestLoadSetup.h"

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"
#include "support/server/JsonStoreServer.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/CanvasModels.h"
#include "Calloway/models/ServerLevelModels.h"

#include "accounts/ActingUser.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Bench::percentile;

// The CPUs of the load once the back end's thread has its own.
std::vector<int> g_loadCpus;

TestSupport::HttpTestResponse request(TestSupport::CallowayTestServer& server, double* took = nullptr)
{
    std::promise<TestSupport::HttpTestResponse> answer;
    auto future = answer.get_future();
    std::thread client([&] {
        Bench::pinThisThread(g_loadCpus, 0);
        TestSupport::HttpTestClient http(server.port(), 60000);
        const auto begin = Clock::now();
        auto response = http.get("/api/v1/canvases", {{"Private-Token", server.admin().token.toStdString()}});
        if (took)
            *took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        answer.set_value(std::move(response));
    });
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    client.join();
    return future.get();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int canvases = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 50;
    Bench::RestLoadSetup setup("CanvasListLoad");

    TestSupport::CallowayTestServer* running = setup.start();
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    Calloway::installServerLevelModels(server.calloway());
    Calloway::installCanvasModels(server.calloway());

    Korrin::ActingUser admin;
    admin.user = server.admin().user;
    const auto folder = server.server().serverIndex()->homeFolder(admin.user.id);
    // The names are unique, so filing skips the duplicate-name check, which looks up every canvas of the
    // folder in the server's document list and made filing 10,000 canvases take over half an hour.
    const Korrin::ServerIndex::CreateFlags filing =
        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck) |
        Korrin::ServerIndex::CreateFlag::AllowDuplicateName;
    for (int i = 0; i < canvases; ++i) {
        const auto canvas = TestSupport::JsonStoreServer::storeDocument(
            server.server(), "qv-brevia", QStringLiteral("Canvas %1").arg(i),
            [](Korrin::ServerDocument&, Korrin::ServerNode& root) { root.type = "node"; });
        server.server().serverIndex()->createCanvasDocument(canvas, admin, folder->guid, filing);
        server.server().documents()->distributeDocumentInfo(canvas);
    }
    g_loadCpus = Bench::pinMainThreadAlone();
    std::printf("load average before: %s\n", Bench::loadAverage().c_str());
    // The caller's replica fills while the first answers come in.
    const auto fillBegin = Clock::now();
    while (QJsonDocument::fromJson(request(server).body).array().size() < canvases + 1) {
        if (Clock::now() - fillBegin > std::chrono::minutes(5)) {
            std::fprintf(stderr, "CanvasListLoad: the list did not fill\n");
            return 1;
        }
    }
    std::printf("the first caller's list held every canvas after %.2f s\n",
                std::chrono::duration<double>(Clock::now() - fillBegin).count());
    std::vector<double> latencies;
    for (int i = 0; i < requests; ++i) {
        double took = 0;
        if (request(server, &took).status != 200)
            std::fprintf(stderr, "CanvasListLoad: a request failed\n");
        latencies.push_back(took);
    }
    std::printf("canvas list of %d canvases: %d requests: p50 %.2f ms, p99 %.2f ms, max %.2f ms; load average %s\n",
                canvases + 1, requests, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                Bench::loadAverage().c_str());
    return 0;
}

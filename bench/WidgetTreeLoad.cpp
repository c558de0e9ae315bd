// The widget tree model of the REST API under load, with the server in this process on the JSON store, on
// the test server's canvas after W notes have been created on it by requests:
// 1. the list of the canvas's widgets offered at R requests per second, spread evenly over C kept-alive
//    connections for the given time; each request's latency counts from the moment it was due (a late
//    connection's wait is in it); achieved requests per second and latency;
// 2. moves of one note (a change of its "location") while S streams of that note are open, spread over
//    K callers, and one client application holds the canvas: the time from the move request until the
//    last of the S streams and the client has seen the new place; latency;
// 3. N notes created by requests, one after the other; total time;
// 4. when asked for, M more canvases of P notes each, stored on the server and then each opened over REST
//    by reading its widget list once: the process's resident memory before and after, which holds the
//    lists' kept texts.
// The back end's thread runs alone on the first CPU the process may use (taskset), the load on the others;
// while the list is read, one note moves once a second.
//
//   WidgetTreeLoad [seconds, default 5] [requests per second, default 2000] [connections, default 64]
//                  [widgets, default 100] [streams, default 100] [moves, default 200] [notes, default 1000]
//                  [callers of the streams, default 1] [canvases opened for memory, default 0]
//                  [notes on each, default 1000]

#include "NoteCanvas.h"
#include "RestLoadSetup.h"

#include "StreamReader.h"

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"
#include "support/server/ServerClient.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/CanvasModels.h"
#include "Calloway/registry/ModelRegistry.h"

#include "support/server/JsonStoreServer.h"

#include "accounts/ActingUser.h"
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "quillon/documents/RegisterTypes.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasLocation.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Bench::percentile;

using Bench::millisSince;
using Bench::serving;

struct Canvas
{
    std::string base;  // the canvas's route
    std::string token; // the administrator's, who makes every request here
};

// Count notes made one after the other by requests on one connection; the ids of those made, in order.
std::vector<QString> createNotes(TestSupport::CallowayTestServer& server, const Canvas& canvas, int count,
                                 int* failures)
{
    const uint16_t port = server.port();
    return serving<std::vector<QString>>([&] {
        TestSupport::HttpTestClient http(port, 60000);
        std::vector<QString> ids;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = QJsonDocument(QJsonObject{{"text", QStringLiteral("Note %1").arg(i)}})
                                        .toJson(QJsonDocument::Compact);
            const auto r = http.request("POST", canvas.base + "/notes", {{"Private-Token", canvas.token}}, body);
            if (r.status != 200) {
                ++*failures;
                continue;
            }
            ids.push_back(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString());
        }
        return ids;
    });
}

void widgetList(TestSupport::CallowayTestServer& server, const Canvas& canvas, int seconds, int rate, int connections,
                const QString& movingId, const std::vector<int>& loadCpus)
{
    const std::string target = canvas.base + "/widgets";
    const uint16_t port = server.port();
    // The first list builds the caller's model; the measured ones read it.
    const auto first = serving<TestSupport::HttpTestResponse>([&] {
        TestSupport::HttpTestClient http(port, 60000);
        return http.get(target, {{"Private-Token", canvas.token}});
    });
    const qsizetype items = QJsonDocument::fromJson(first.body).array().size();

    std::atomic<int> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    const auto begin = Clock::now() + std::chrono::milliseconds(100);
    const auto end = begin + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&, i] {
            Bench::pinThisThread(loadCpus, std::size_t(i));
            TestSupport::HttpTestClient http(port, 60000);
            std::vector<double>& mine = latencies[std::size_t(i)];
            // Request k of this connection is due at begin + (k * connections + i) / rate.
            for (long k = 0;; ++k) {
                const auto due =
                    begin + std::chrono::duration_cast<Clock::duration>(interval * double(k * connections + i));
                if (due >= end)
                    break;
                std::this_thread::sleep_until(due);
                const auto r = http.get(target, {{"Private-Token", canvas.token}});
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
                if (r.status != 200)
                    ++failures;
            }
        });
    // One widget moves once a second meanwhile, so that the list changes as a used canvas's does.
    std::atomic<int> moved{0};
    clients.emplace_back([&] {
        Bench::pinThisThread(loadCpus, std::size_t(connections));
        TestSupport::HttpTestClient http(port, 60000);
        for (int second = 1; begin + std::chrono::seconds(second) < end; ++second) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(second));
            const QByteArray body = QJsonDocument(QJsonObject{{"location", QJsonObject{{"x", 10 * second}, {"y", 5}}}})
                                        .toJson(QJsonDocument::Compact);
            const auto r = http.request("PATCH", canvas.base + "/notes/" + movingId.toStdString(),
                                        {{"Private-Token", canvas.token}}, body);
            if (r.status == 200)
                ++moved;
            else
                ++failures;
        }
    });
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        for (std::thread& t : clients)
            t.join();
        joined = true;
    });
    // The main thread keeps serving the back end meanwhile, as in the program.
    while (!joined)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    joiner.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::printf("widget list of %lld items (%lld bytes): offered %d req/s on %d connections for %d s, %d moves: %zu "
                "requests in %.2f s: %.0f req/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, failures %d; load average %s\n",
                static_cast<long long>(items), static_cast<long long>(first.body.size()), rate, connections, seconds,
                moved.load(), all.size(), elapsed, double(all.size()) / elapsed, percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0), failures.load(), Bench::loadAverage().c_str());
}

// A real client application of the server, in this process, holding the canvas.
struct CanvasApplication
{
    CanvasApplication(TestSupport::CallowayTestServer& server, const QString& token)
        : client(server.server(), TestSupport::ServerClient::Transport::InProcess, token)
    {
        Quillon::registerTypes(client.manager()->typeRegistry());
        client.manager()->setElementFactory(Quillon::SharedCanvas::documentType(),
                                            Quillon::SharedCanvas::elementFactory());
        if (client.waitForOutcome() != Korrin::Connected)
            return;
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(Quillon::SharedCanvas::documentType());
        info->setDocumentId(server.canvasId());
        auto subscribed = client.connection()->subscribeDocument(info);
        if (!client.pumpUntil([&] { return subscribed.isReady(); }) || !subscribed.hasValue())
            return;
        document = subscribed.value();
        client.pumpUntil([this] { return document->isComplete() && document->documentRoot(); });
    }

    // The note of the client's copy, once it has arrived.
    const Quillon::CanvasLocation* note(const QString& id)
    {
        const Quillon::CanvasLocation* found = nullptr;
        client.pumpUntil([&] {
            found = document ? dynamic_cast<const Quillon::CanvasLocation*>(
                                   document->findFirstElementByName(id.toUtf8()))
                             : nullptr;
            return found != nullptr;
        });
        return found;
    }

    TestSupport::ServerClient client;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

// True when the stream's last text shows the note at the place.
bool showsPlace(const AccountModelsTest::StreamReader& stream, double x, double y)
{
    const std::vector<QByteArray> texts = stream.texts();
    if (texts.empty())
        return false;
    const QJsonObject location =
        QJsonDocument::fromJson(texts.back()).object().value(QStringLiteral("location")).toObject();
    return location.value(QStringLiteral("x")).toDouble() == x && location.value(QStringLiteral("y")).toDouble() == y;
}

void moves(TestSupport::CallowayTestServer& server, const Canvas& canvas, const QString& noteId, int streams,
           int callers, int rounds)
{
    const std::string target = canvas.base + "/notes/" + noteId.toStdString();
    const uint16_t port = server.port();
    // Further callers are more login tokens of the administrator, each with a model of its own.
    std::vector<QString> tokens{QString::fromStdString(canvas.token)};
    for (int i = 1; i < callers; ++i)
        tokens.push_back(server.createAccount(QStringLiteral("caller%1@example.org").arg(i), true).token);
    std::vector<std::unique_ptr<AccountModelsTest::StreamReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<AccountModelsTest::StreamReader>(
            port, target + "?subscribe=true", tokens[std::size_t(i) % tokens.size()]));
    const auto opened = Clock::now();
    while (!std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->count() >= 1 || r->ended(); })) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (Clock::now() - opened > std::chrono::minutes(1))
            break;
    }
    const std::size_t open = std::size_t(
        std::count_if(readers.begin(), readers.end(), [](const auto& r) { return r->count() >= 1 && !r->ended(); }));

    CanvasApplication application(server, tokens.front());
    const Quillon::CanvasLocation* note = application.note(noteId);
    if (!note) {
        std::fprintf(stderr, "WidgetTreeLoad: the client application did not get the note\n");
        return;
    }

    std::vector<double> answered, streamed, applied, last;
    int failures = 0;
    TestSupport::HttpTestClient http(port, 60000);
    for (int round = 1; round <= rounds; ++round) {
        const double x = 1000 + round;
        const double y = 2000 + round;
        const QByteArray body =
            QJsonDocument(QJsonObject{{"location", QJsonObject{{"x", x}, {"y", y}}}}).toJson(QJsonDocument::Compact);
        std::vector<std::size_t> counts(readers.size(), 0);
        std::vector<bool> seen(readers.size(), false);
        std::size_t waiting = open;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (readers[i]->count() < 1 || readers[i]->ended())
                seen[i] = true;
            else
                counts[i] = readers[i]->count();
        }
        double answer = -1, streams = -1, client = -1;
        const auto begin = Clock::now();
        auto response = std::async(std::launch::async, [&] {
            return http.request("PATCH", target, {{"Private-Token", canvas.token}}, body);
        });
        while (answer < 0 || streams < 0 || client < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            application.client.manager()->update();
            if (answer < 0 && response.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                answer = millisSince(begin);
                if (response.get().status != 200)
                    ++failures;
            }
            if (client < 0 && note->location.value().x == float(x) && note->location.value().y == float(y))
                client = millisSince(begin);
            for (std::size_t i = 0; streams < 0 && i < readers.size(); ++i) {
                if (seen[i] || readers[i]->count() == counts[i])
                    continue;
                counts[i] = readers[i]->count();
                if (showsPlace(*readers[i], x, y)) {
                    seen[i] = true;
                    --waiting;
                }
            }
            if (streams < 0 && waiting == 0)
                streams = millisSince(begin);
            if (millisSince(begin) > 60000) {
                std::fprintf(stderr, "WidgetTreeLoad: move %d did not reach everyone (%zu streams waiting)\n", round,
                             waiting);
                return;
            }
        }
        answered.push_back(answer);
        streamed.push_back(streams);
        applied.push_back(client);
        last.push_back(std::max(streams, client));
    }
    std::printf("note move to %zu streams of %d callers and one client application: %d moves: until the last of "
                "%zu: p50 %.2f ms, p99 %.2f ms, max %.2f ms; answer p99 %.2f ms; last stream p99 %.2f ms; client "
                "p99 %.2f ms; failures %d\n",
                open, callers, rounds, open + 1, percentile(last, 0.5), percentile(last, 0.99), percentile(last, 1.0),
                percentile(answered, 0.99), percentile(streamed, 0.99), percentile(applied, 0.99), failures);
    // The creations after this run without the streams.
    readers.clear();
    const auto closed = Clock::now();
    while (!server.calloway().registry().subscribers().empty() && Clock::now() - closed < std::chrono::seconds(20))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void noteCreation(TestSupport::CallowayTestServer& server, const Canvas& canvas, int count)
{
    int failures = 0;
    const auto begin = Clock::now();
    const std::vector<QString> ids = createNotes(server, canvas, count, &failures);
    std::printf("%d notes created by requests one after the other: %.2f s (%.2f ms each), failures %d\n", count,
                millisSince(begin) / 1000.0, millisSince(begin) / std::max<std::size_t>(1, ids.size()), failures);
}

void openedCanvasesMemory(TestSupport::CallowayTestServer& server, int canvases, int notes)
{
    Korrin::ActingUser admin;
    admin.user = server.admin().user;
    const auto folder = server.server().serverIndex()->homeFolder(admin.user.id);
    const Korrin::ServerIndex::CreateFlags filing =
        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck) |
        Korrin::ServerIndex::CreateFlag::AllowDuplicateName;
    std::vector<QByteArray> ids;
    for (int c = 0; c < canvases; ++c) {
        const auto canvas = NoteCanvas::store(server.server(), QStringLiteral("Memory canvas %1").arg(c), notes);
        server.server().serverIndex()->createCanvasDocument(canvas, admin, folder->guid, filing);
        server.server().documents()->distributeDocumentInfo(canvas);
        ids.push_back(canvas->id());
    }
    const long stored = Bench::residentKiB();
    const uint16_t port = server.port();
    const std::string token = server.admin().token.toStdString();
    int complete = 0;
    qsizetype bytes = 0;
    const auto begin = Clock::now();
    for (const QByteArray& id : ids) {
        const std::string target = "/api/v1/canvases/" + id.toStdString() + "/widgets";
        // A canvas not yet in the caller's copy of the index is looked up first: read until it is whole.
        for (int attempt = 0; attempt < 600; ++attempt) {
            const auto r = serving<TestSupport::HttpTestResponse>([&] {
                TestSupport::HttpTestClient http(port, 60000);
                return http.get(target, {{"Private-Token", token}});
            });
            if (r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes) {
                ++complete;
                bytes += r.body.size();
                break;
            }
        }
    }
    // The models' collection of idle callers is a minute away: the canvases stay open here.
    const long opened = Bench::residentKiB();
    std::printf("%d canvases of %d notes opened over REST in %.1f s (%d whole, %lld bytes of lists): resident "
                "memory %ld KiB after storing, %ld KiB open (+%ld KiB)\n",
                canvases, notes, millisSince(begin) / 1000.0, complete, static_cast<long long>(bytes), stored, opened,
                opened - stored);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 64;
    const int widgets = argc > 4 ? std::atoi(argv[4]) : 100;
    const int streams = argc > 5 ? std::atoi(argv[5]) : 100;
    const int rounds = argc > 6 ? std::atoi(argv[6]) : 200;
    const int notes = argc > 7 ? std::atoi(argv[7]) : 1000;
    const int callers = argc > 8 ? std::max(1, std::atoi(argv[8])) : 1;
    const int memoryCanvases = argc > 9 ? std::atoi(argv[9]) : 0;
    const int memoryNotes = argc > 10 ? std::atoi(argv[10]) : 1000;
    Bench::RestLoadSetup setup("WidgetTreeLoad");

    TestSupport::CallowayTestServer* running = setup.start();
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    Calloway::installCanvasModels(server.calloway());
    const Canvas canvas{"/api/v1/canvases/" + server.canvasId().toStdString(), server.admin().token.toStdString()};

    int failures = 0;
    const std::vector<QString> made = createNotes(server, canvas, widgets, &failures);
    if (made.empty() || failures) {
        std::fprintf(stderr, "WidgetTreeLoad: %d of %d notes were not made\n", failures, widgets);
        return 1;
    }
    // After the server's own threads started, which keep every CPU the process may use.
    const std::vector<int> loadCpus = Bench::pinMainThreadAlone();
    std::printf("load average before: %s\n", Bench::loadAverage().c_str());
    if (seconds > 0)
        widgetList(server, canvas, seconds, rate, connections, made.back(), loadCpus);
    if (rounds > 0)
        moves(server, canvas, made.front(), streams, callers, rounds);
    if (notes > 0)
        noteCreation(server, canvas, notes);
    if (memoryCanvases > 0)
        openedCanvasesMemory(server, memoryCanvases, memoryNotes);
    return 0;
}

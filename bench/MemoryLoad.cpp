// The memory of the program qv-brevia-server as a process, started as FanOutLoad's program mode starts it
// (FanOutProgram: a data folder of its own, the JSON store, pinned to one core). Each figure comes from the
// program's resident size (VmRSS) before and after a step, each read once the program has settled (six
// seconds without change, longer than the program takes to return freed pages):
// - bytes per idle connection: guest clients logged in and then idle, through the public port and
//   straight on the sync port;
// - bytes per node of a loaded canvas (1k, 10k and the largest size of nodes) once a first subscriber has
//   it whole, and per node for one more subscriber of the same canvas;
// - bytes per note of a canvas of notes opened over REST (its widget list read once), and the time of
//   that first list;
// - the resident size around a burst: a reader that asks for 96 MiB of documents and stops reading,
//   dropped at the 64 MiB queue limit, then idle links opened and closed: before, at the peak, and
//   30 s after the last link closed.
//
// - the REST callers that change or follow a canvas already read over REST (callers mode): bytes per note of
//   one further caller that makes one edit, of one that keeps a widget stream open, of one that creates one note,
//   of one that deletes one, of one that moves one note under another, of one that creates one note under
//   another and of one that raises a note of the top level, and of the stream of one note that the first reader
//   keeps open;
// - the REST callers of one canvas (shared mode): bytes per note for each further caller (another token)
//   of a canvas already read over REST; the first REST caller of a canvas that sync clients hold loaded,
//   per note above the loaded canvas, and the time of its first list; 100 callers (100 tokens) reading
//   the list of a 10k canvas already read over REST at once: the rise of the resident size and the 99th percentile of the answers.
//
// Then the rows of what users make, each on a fresh program (MemoryUserRows): notes written through the sync
// protocol and loaded after a restart, subscribed idle clients, a burst of subscribed clients, a REST read of
// a large canvas until its model is dropped.
//
//   MemoryLoad [idle links, default 1000] [burst links, default 3000] [largest canvas, default 100000]
//   MemoryLoad rest [canvas sizes, default 1000 10000 100000]: the REST figures alone
//   MemoryLoad shared [canvas sizes, default 10000 100000]: the first lists and the shared REST figures
//   MemoryLoad callers [canvas sizes, default 10000 100000]: a further caller that edits, one that streams,
//   one that creates a note, one that deletes one, one that moves one, one that creates one under another and
//   one that raises one
//   MemoryLoad users [largest canvas, default 100000] [idle links, default 2000] [burst links, default 3000]
//   [rows: written idle burst rest]: the rows of what users make alone (all of them when none is named)
//   MemoryLoad serve [notes, default 100000]: the program with one note canvas of that size, its list read once over
//   REST; prints "serving <public port> <program pid> <canvas id> <token>" and stops the program when standard input
//   ends, so that other tools (curl, perf) can read the list meanwhile
//   MemoryLoad serve [notes] cold: the same without the first list (first list -1), for another tool's first list

#include "CanvasLoad.h"
#include "FanOutProgram.h"
#include "MemoryCallerRows.h"
#include "MemoryProbe.h"
#include "MemoryUserRows.h"
#include "NoteCanvas.h"
#include "ProgramPath.h"

#include "support/HttpTestClient.h"
#include "support/server/JsonStoreServer.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/Permission.h"
#include "config/Settings.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace {

using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;

constexpr const char* kNodeDocumentType = "001_node_test_tables";
constexpr qint64 kQueueLimit = qint64(64) << 20;
// The documents the stalled reader asks for: 96 MiB of labels, half as much again as its queue may hold.
constexpr int kBurstDocuments = 4;
constexpr int kBurstChildren = 384;
constexpr int kBurstLabelChars = 64 * 1024;

using MemoryProbe::Client;
using MemoryProbe::Clients;
using MemoryProbe::Measured;
using MemoryProbe::await;
using MemoryProbe::openLinks;
using MemoryProbe::pumpFor;
using MemoryProbe::pumpUntil;

struct Seeded
{
    std::vector<int> sizes;
    bool restOnly = false;
    std::vector<QByteArray> nodeCanvases;
    std::vector<QByteArray> noteCanvases;
    std::vector<QByteArray> burstDocuments;
    QString token;
    // Shared mode: note canvases that a guest may view by their link, and further logins of the administrator.
    bool sharedOnly = false;
    std::vector<QByteArray> linkedCanvases;
    std::vector<QString> moreTokens;
    // Callers mode: two further logins of the administrator per canvas.
    bool callersOnly = false;
};

void idleLinks(Measured& measured, uint16_t port, const char* where, int count)
{
    const long before = measured.settledKb();
    Clients clients;
    const bool in = openLinks(clients, port, count, measured);
    const long after = measured.settledKb();
    std::printf("idle connection %s: %d links, %.1f KiB each (resident %ld -> %ld KiB)%s\n", where, count,
                double(after - before) / count, before, after, in ? "" : ", not all logged in");
    clients.clear();
    pumpFor(kSecond);
}

void loadedCanvases(Measured& measured, const Seeded& seeded)
{
    for (size_t c = 0; c < seeded.sizes.size(); ++c) {
        const int nodes = seeded.sizes[c];
        double perSubscriber[2] = {0, 0};
        Clients clients;
        for (double& figure : perSubscriber) {
            const long before = measured.settledKb();
            clients.push_back(std::make_unique<Client>(measured.program.syncPort));
            Client& client = *clients.back();
            pumpUntil([&] { return client.loggedIn; }, 30 * kSecond);
            client.subscribe(seeded.nodeCanvases[c]);
            if (!pumpUntil([&] { return client.documentsWhole > 0 || client.refused; }, 300 * kSecond) || client.refused)
                std::fprintf(stderr, "MemoryLoad: the canvas of %d nodes did not arrive\n", nodes);
            figure = double(measured.settledKb() - before) * 1024 / nodes;
        }
        std::printf("canvas of %d nodes: %.0f bytes per node loaded, %.0f bytes per node for one more subscriber\n",
                    nodes, perSubscriber[0], perSubscriber[1]);
    }
}

// The first GET of each canvas's widget list through the public port.
void restCanvases(Measured& measured, const Seeded& seeded)
{
    for (size_t c = 0; c < seeded.sizes.size(); ++c) {
        const int notes = seeded.sizes[c];
        const long before = measured.settledKb();
        const MemoryProbe::Listed listed =
            MemoryProbe::listWidgets(measured.program.publicPort, seeded.noteCanvases[c], seeded.token, notes);
        const long after = measured.settledKb();
        std::printf("canvas of %d notes over REST: first whole widget list after %.1f ms (%d requests; answered after "
                    "%.1f ms, before the client parsed it), %.0f bytes per note opened\n",
                    notes, listed.ms, listed.requests, listed.answeredMs, double(after - before) * 1024 / notes);
    }
}

constexpr int kFurtherCallers = 3;
// The callers reading at once: 100, or MEMORY_REST_CALLERS (a build that gives each caller a copy of the
// canvas needs about 50 MB per caller of the 10k canvas).
int concurrentCallers()
{
    return qEnvironmentVariableIsSet("MEMORY_REST_CALLERS") ? qEnvironmentVariableIntValue("MEMORY_REST_CALLERS") : 100;
}

// The time in ms of a caller's first whole list of the canvas, -1 when it never listed every note; answered,
// when given, is the time until its answer had arrived, before this client parsed it.
double listServing(uint16_t port, const QByteArray& canvasId, const QString& token, int notes, int* attempts = nullptr,
                   double* answered = nullptr)
{
    const MemoryProbe::Listed listed = MemoryProbe::listWidgets(port, canvasId, token, notes);
    if (attempts)
        *attempts = listed.requests;
    if (answered)
        *answered = listed.answeredMs;
    return listed.ms;
}

// Each further REST caller (another token) of a canvas the first token has read: bytes per note it adds.
// The first token reads again before each of them, so that its model is in use throughout.
void furtherRestCallers(Measured& measured, const Seeded& seeded)
{
    const uint16_t port = measured.program.publicPort;
    for (size_t c = 0; c < seeded.sizes.size(); ++c) {
        const int notes = seeded.sizes[c];
        const QByteArray& canvas = seeded.noteCanvases[c];
        std::vector<double> perNote;
        std::vector<double> times;
        std::vector<double> answered;
        for (int k = 0; k < kFurtherCallers && k < int(seeded.moreTokens.size()); ++k) {
            listServing(port, canvas, seeded.token, notes);
            const long before = measured.settledKb();
            answered.push_back(-1);
            times.push_back(listServing(port, canvas, seeded.moreTokens[size_t(k)], notes, nullptr, &answered.back()));
            perNote.push_back(double(measured.settledKb() - before) * 1024 / notes);
        }
        std::printf("canvas of %d notes, further REST callers:", notes);
        for (size_t k = 0; k < perNote.size(); ++k)
            std::printf(" %.0f B/note (%.1f ms, answered after %.1f ms)", perNote[k], times[k], answered[k]);
        std::printf("\n");
    }
}

// The first REST caller of a canvas that a sync client holds loaded: bytes per note above the loaded
// canvas, and the time of its first whole list.
void firstRestCallerOfLoaded(Measured& measured, const Seeded& seeded)
{
    for (size_t c = 0; c < seeded.sizes.size() && c < seeded.linkedCanvases.size(); ++c) {
        const int notes = seeded.sizes[c];
        const long start = measured.settledKb();
        Client client(measured.program.syncPort);
        pumpUntil([&] { return client.loggedIn; }, 30 * kSecond);
        client.subscribe(seeded.linkedCanvases[c]);
        if (!pumpUntil([&] { return client.documentsWhole > 0 || client.refused; }, 300 * kSecond) || client.refused)
            std::fprintf(stderr, "MemoryLoad: the linked canvas of %d notes did not arrive\n", notes);
        const long loaded = measured.settledKb();
        int attempts = 0;
        double answered = -1;
        const double ms = listServing(measured.program.publicPort, seeded.linkedCanvases[c], seeded.token, notes,
                                      &attempts, &answered);
        const long after = measured.settledKb();
        std::printf("canvas of %d notes loaded by a sync client (%.0f B/note): first REST list after %.1f ms (%d "
                    "requests; answered after %.1f ms), %.0f bytes per note above the loaded canvas\n",
                    notes, double(loaded - start) * 1024 / notes, ms, attempts, answered,
                    double(after - loaded) * 1024 / notes);
    }
}

// concurrentCallers() callers, each with a token of its own, read the list of the first canvas at once.
void manyRestCallers(Measured& measured, const Seeded& seeded)
{
    if (seeded.noteCanvases.empty() || int(seeded.moreTokens.size()) < kFurtherCallers + concurrentCallers())
        return;
    const int notes = seeded.sizes[0];
    const QByteArray canvas = seeded.noteCanvases[0];
    const uint16_t port = measured.program.publicPort;
    listServing(port, canvas, seeded.token, notes);
    const long before = measured.settledKb();
    measured.peakKb = before;
    // Per caller: the time until its whole list was read and parsed, and until its answer had arrived, before
    // the parse (the callers' parses share the load cores); -1 when it was not answered whole.
    std::vector<std::future<std::pair<double, double>>> lists;
    for (int k = 0; k < concurrentCallers(); ++k) {
        const QString token = seeded.moreTokens[size_t(kFurtherCallers + k)];
        lists.push_back(std::async(std::launch::async, [port, canvas, token, notes] {
            // One attempt each: every caller must be answered whole at once.
            const std::string target = "/api/v1/canvases/" + canvas.toStdString() + "/widgets";
            TestSupport::HttpTestClient http(port, 300000);
            const int64_t start = monotonicNs();
            const auto r = http.get(target, {{"Private-Token", token.toStdString()}});
            const double answered = double(monotonicNs() - start) / 1e6;
            const bool whole = r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes;
            return whole ? std::make_pair(double(monotonicNs() - start) / 1e6, answered) : std::make_pair(-1.0, -1.0);
        }));
    }
    pumpUntil(
        [&] {
            measured.rssKb();
            return std::all_of(lists.begin(), lists.end(), [](const std::future<std::pair<double, double>>& f) {
                return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        },
        600 * kSecond);
    std::vector<double> ms;
    std::vector<double> answeredMs;
    int failed = 0;
    for (auto& f : lists) {
        const auto [t, answered] = f.get();
        if (t < 0) {
            ++failed;
        } else {
            ms.push_back(t);
            answeredMs.push_back(answered);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(answeredMs.begin(), answeredMs.end());
    const auto at = [](const std::vector<double>& v, double q) {
        return v.empty() ? -1.0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    };
    const long after = measured.settledKb();
    std::printf("%d REST callers (own tokens) reading the list of %d notes at once: %d answered whole, p50 %.1f ms, "
                "p99 %.1f ms (answered before the parse: p50 %.1f ms, p99 %.1f ms); resident %ld KiB before, %ld KiB "
                "at the peak, %ld KiB settled after (+%ld KiB)\n",
                concurrentCallers(), notes, int(ms.size()), at(ms, 0.5), at(ms, 0.99), at(answeredMs, 0.5),
                at(answeredMs, 0.99), before, measured.peakKb, after, after - before);
    if (failed > 0)
        std::fprintf(stderr, "MemoryLoad: %d of the %d callers were not answered whole\n", failed, concurrentCallers());
}

// The shared mode's canvases and logins: per size one more note canvas that a guest may view by its link,
// and further login tokens of the administrator.
bool seedShared(Korrin::KorrinServer& server, Seeded& seeded, const Korrin::ActingUser& admin, const QByteArray& folder)
{
    for (const int size : seeded.sizes) {
        const auto notes = NoteCanvas::store(server, QStringLiteral("linked-%1").arg(size), size);
        const Korrin::ServerIndex::CreateFlags filing =
            Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck);
        if (!notes || !server.serverIndex()->createCanvasDocument(notes, admin, folder, filing).hasValue())
            return false;
        auto linked = server.authHandler()->setCanvasLinkPermission(notes->id(), Korrin::Permission::View, admin);
        pumpUntil([&] { return linked.isReady(); }, 30 * kSecond);
        if (!linked.isReady() || linked.hasException())
            return false;
        seeded.linkedCanvases.push_back(notes->id());
    }
    for (int k = 0; k < kFurtherCallers + concurrentCallers(); ++k) {
        const QString token = await(server.authHandler()->loginWithPassword(admin.user.email, QStringLiteral("correct horse"),
                                                                            "127.0.0.1", {}))
                                  .plainToken;
        if (token.isEmpty())
            return false;
        seeded.moreTokens.push_back(token);
    }
    return true;
}

bool logHasDrop(const FanOutProgram::Program& program)
{
    return FanOutProgram::logText(program).contains("exceed the limit of");
}

void burst(Measured& measured, const Seeded& seeded, int links)
{
    FanOutProgram::Program& program = measured.program;
    const long before = measured.settledKb();
    measured.peakKb = before;
    auto reader = std::make_unique<Client>(program.syncPort);
    pumpUntil([&] { return reader->loggedIn; }, 30 * kSecond);
    for (size_t d = 0; d < seeded.burstDocuments.size(); ++d)
        reader->subscribe(seeded.burstDocuments[d], uint32_t(d + 1));
    pumpFor(kSecond / 10);
    reader->stopReading();
    const bool dropped = pumpUntil(
        [&] {
            measured.rssKb();
            return logHasDrop(program);
        },
        120 * kSecond);
    reader.reset();
    Clients clients;
    openLinks(clients, program.syncPort, links, measured);
    clients.clear();
    const int64_t end = monotonicNs() + 30 * kSecond;
    pumpUntil(
        [&] {
            measured.rssKb();
            return monotonicNs() > end;
        },
        31 * kSecond);
    const long after = measured.rssKb();
    std::printf("burst (a reader dropped at the 64 MiB queue limit%s, %d idle links opened and closed): resident %ld "
                "KiB before, %ld KiB at the peak, %ld KiB 30 s after\n",
                dropped ? "" : " (NOT dropped)", links, before, measured.peakKb, after);
}

QByteArray nodeCanvas(Korrin::KorrinServer& server, const QString& name, int children, int labelChars)
{
    const auto document = TestSupport::JsonStoreServer::storeDocument(
        server, kNodeDocumentType, name, [&](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
            for (int i = 0; i < children; ++i) {
                auto child = std::make_shared<Korrin::ServerNode>(&document);
                child->type = "test_node";
                child->guid = Korrin::generateUuid();
                child->name = "child" + QByteArray::number(i);
                const QString label = labelChars > 0 ? QString(labelChars, QLatin1Char('a' + i % 26))
                                                     : QStringLiteral("node %1").arg(i);
                child->setAttributeValue<QString>("label", label);
                root.addChildNode(child, false);
            }
        });
    return document ? document->id() : QByteArray();
}

// The documents and an administrator with a login token, stored before the program starts.
bool seed(Korrin::KorrinServer& server, Seeded& seeded)
{
    MemoryProbe::Owner owner;
    if (!MemoryProbe::makeOwner(server, owner))
        return false;
    seeded.token = owner.token;
    for (const int size : seeded.sizes) {
        if (!seeded.restOnly)
            seeded.nodeCanvases.push_back(nodeCanvas(server, QStringLiteral("nodes-%1").arg(size), size, 0));
        const QByteArray notes = MemoryProbe::fileNoteCanvas(server, owner, QStringLiteral("notes-%1").arg(size), size);
        if (notes.isEmpty())
            return false;
        seeded.noteCanvases.push_back(notes);
    }
    if (seeded.sharedOnly && !seedShared(server, seeded, owner.user, owner.folderGuid))
        return false;
    for (size_t k = 0; seeded.callersOnly && k < MemoryCallerRows::kTokensPerCanvas * seeded.sizes.size(); ++k) {
        const QString token = await(server.authHandler()->loginWithPassword(owner.user.user.email,
                                                                            QStringLiteral("correct horse"), "127.0.0.1", {}))
                                  .plainToken;
        if (token.isEmpty())
            return false;
        seeded.moreTokens.push_back(token);
    }
    for (int d = 0; d < (seeded.restOnly ? 0 : kBurstDocuments); ++d)
        seeded.burstDocuments.push_back(
            nodeCanvas(server, QStringLiteral("burst-%1").arg(d), kBurstChildren, kBurstLabelChars));
    const auto stored = [](const QByteArray& id) { return !id.isEmpty(); };
    return std::all_of(seeded.nodeCanvases.begin(), seeded.nodeCanvases.end(), stored)
        && std::all_of(seeded.burstDocuments.begin(), seeded.burstDocuments.end(), stored);
}

// The program with one note canvas, loaded by a first list unless cold, until standard input ends.
int serve(int notes, bool cold)
{
    Seeded seeded;
    seeded.restOnly = true;
    seeded.sizes = {notes};
    FanOutProgram::Program program;
    program.seed = [&seeded](Korrin::KorrinServer& server) { return seed(server, seeded); };
    if (!FanOutProgram::start(program, "MEMORY_SERVER_CORE"))
        return 1;
    MemoryProbe::Listed listed;
    if (!cold)
        listed = MemoryProbe::listWidgets(program.publicPort, seeded.noteCanvases[0], seeded.token, notes);
    std::printf("serving %u %lld %s %s (first list after %.1f ms)\n", unsigned(program.publicPort),
                static_cast<long long>(program.child.process.processId()), seeded.noteCanvases[0].constData(),
                qPrintable(seeded.token), listed.ms);
    auto ended = std::async(std::launch::async, [] {
        while (std::getchar() != EOF) {
        }
    });
    pumpUntil([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3600 * kSecond);
    FanOutProgram::stop(program);
    return !cold && listed.ms < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each row as soon as it is measured: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CanvasLoad::raiseFileLimit();
    const auto argument = [&](int i, int otherwise) { return argc > i ? std::atoi(argv[i]) : otherwise; };
    if (argc > 1 && std::strcmp(argv[1], "users") == 0) {
        const QByteArray loadBefore = CanvasLoad::loadAverage();
        MemoryUserRows::Sizes sizes;
        sizes.written = {std::min(10000, argument(2, 100000)), argument(2, 100000)};
        if (sizes.written[0] == sizes.written[1])
            sizes.written.pop_back();
        sizes.restNotes = argument(2, 100000);
        sizes.idleLinks = argument(3, 2000);
        sizes.burstLinks = argument(4, 3000);
        for (int a = 5; a < argc; ++a)
            sizes.rows.emplace_back(argv[a]);
        const bool ran = MemoryUserRows::run(sizes);
        std::printf("load average before %s, after %s\n", loadBefore.constData(), CanvasLoad::loadAverage().constData());
        return ran ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0)
        return serve(argument(2, 100000), argc > 3 && std::strcmp(argv[3], "cold") == 0);
    Seeded seeded;
    seeded.sharedOnly = argc > 1 && std::strcmp(argv[1], "shared") == 0;
    seeded.callersOnly = argc > 1 && std::strcmp(argv[1], "callers") == 0;
    seeded.restOnly = seeded.sharedOnly || seeded.callersOnly || (argc > 1 && std::strcmp(argv[1], "rest") == 0);
    const int idle = !seeded.restOnly ? argument(1, 1000) : 1000;
    const int burstLinks = !seeded.restOnly ? argument(2, 3000) : 3000;
    const int largest = !seeded.restOnly ? argument(3, 100000) : 100000;

    std::vector<int> sizes{1000, 10000, largest};
    if (seeded.sharedOnly || seeded.callersOnly)
        sizes = {10000, 100000};
    if (seeded.restOnly && argc > 2) {
        sizes.clear();
        for (int a = 2; a < argc; ++a)
            sizes.push_back(std::atoi(argv[a]));
    }
    for (const int size : sizes)
        if (std::find(seeded.sizes.begin(), seeded.sizes.end(), size) == seeded.sizes.end())
            seeded.sizes.push_back(size);
    const QByteArray loadBefore = CanvasLoad::loadAverage();
    {
        FanOutProgram::Program program;
        program.seed = [&seeded](Korrin::KorrinServer& server) { return seed(server, seeded); };
        program.configure = [](Korrin::Settings& settings) { settings.setConnectionQueueLimit(kQueueLimit); };
        if (!FanOutProgram::start(program, "MEMORY_SERVER_CORE"))
            return 1;
        Measured measured(program);
        std::printf("program %s, resident %ld KiB at the start\n", qPrintable(Bench::programPath()),
                    measured.settledKb());
        if (!seeded.restOnly) {
            idleLinks(measured, program.publicPort, "through the public port", idle);
            idleLinks(measured, program.syncPort, "on the sync port", idle);
            loadedCanvases(measured, seeded);
            // The burst before the lists: the REST models of the canvases stay open for a minute.
            burst(measured, seeded, burstLinks);
        }
        if (seeded.callersOnly) {
            std::vector<MemoryCallerRows::Canvas> canvases;
            for (size_t c = 0; c < seeded.sizes.size(); ++c)
                canvases.push_back({seeded.noteCanvases[c], seeded.sizes[c]});
            MemoryCallerRows::run(measured, canvases, seeded.token, seeded.moreTokens);
        } else {
            restCanvases(measured, seeded);
        }
        if (seeded.sharedOnly) {
            manyRestCallers(measured, seeded);
            furtherRestCallers(measured, seeded);
            firstRestCallerOfLoaded(measured, seeded);
        }
        FanOutProgram::stop(program);
    }
    bool ran = true;
    if (!seeded.restOnly) {
        MemoryUserRows::Sizes users;
        users.written = {std::min(10000, largest), largest};
        if (users.written[0] == users.written[1])
            users.written.pop_back();
        users.restNotes = largest;
        ran = MemoryUserRows::run(users);
    }
    std::printf("load average before %s, after %s\n", loadBefore.constData(), CanvasLoad::loadAverage().constData());
    return ran ? 0 : 1;
}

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
// - the REST callers of one canvas (shared mode): bytes per note for each further caller (another token)
//   of a canvas already read over REST; the first REST caller of a canvas that sync clients hold loaded,
//   per note above the loaded canvas, and the time of its first list; 100 callers (100 tokens) reading
//   the list of a 10k canvas already read over REST at once: the rise of the resident size and the 99th percentile of the answers.
//
//   MemoryLoad [idle links, default 1000] [burst links, default 3000] [largest canvas, default 100000]
//   MemoryLoad rest [canvas sizes, default 1000 10000 100000]: the REST figures alone
//   MemoryLoad shared [canvas sizes, default 10000 100000]: the first lists and the shared REST figures

#include "CanvasLoad.h"
#include "FanOutProgram.h"
#include "NoteCanvas.h"
#include "ProgramPath.h"

#include "support/HttpTestClient.h"
#include "support/server/JsonStoreServer.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/ServerDocumentPassword.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "config/Settings.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "tolvik/TransportReceiver.h"
#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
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

// Serves this thread's events until done holds; false when the time ran out first.
bool pumpUntil(const std::function<bool()>& done, int64_t limitNs)
{
    const int64_t end = monotonicNs() + limitNs;
    while (!done()) {
        if (monotonicNs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void pumpFor(int64_t ns)
{
    pumpUntil([] { return false; }, ns);
}

template <class T>
T await(Futures::Future<T>&& future)
{
    pumpUntil([&] { return future.isReady(); }, 60 * kSecond);
    return std::move(future).get();
}

// A guest client of the program: logs in, subscribes when asked, counts the documents that arrived whole.
class Client : public Tolvik::TransportReceiver
{
public:
    explicit Client(uint16_t port)
    {
        m_events.documentEnd = [this] { ++documentsWhole; };
        m_transport = CanvasLoad::connectGuest(QStringLiteral("memory-load"), port, this);
    }
    ~Client() override
    {
        m_transport->setAllReceivers(nullptr);
        m_transport->close();
    }
    void subscribe(const QByteArray& documentId, uint32_t wireId = 1)
    {
        m_transport->send(8, FanOutProgram::subscribeBundle(documentId, wireId));
    }
    bool down() const
    {
        const int state = m_transport->state();
        return state == Tolvik::TransportManager::STATE_LOST || state == Tolvik::TransportManager::STATE_CLOSED;
    }
    // The client reads nothing more: what the program sends it queues up there.
    void stopReading() { m_transport->setReadingPaused(true); }

    void receiveData(int stream, const QByteArray& bytes) override
    {
        if (stream == 0 && FanOutProgram::isLoginAnswer(bytes))
            loggedIn = true;
        else if (stream == 2)
            CanvasLoad::readNodeSync(bytes, m_events);
        else if (stream == 8 && FanOutProgram::subscribeResult(bytes) > 1)
            refused = true;
    }

    bool loggedIn = false;
    bool refused = false;
    int documentsWhole = 0;

private:
    CanvasLoad::NodeSyncEvents m_events;
    std::shared_ptr<Tolvik::TransportManagerTCP> m_transport;
};

using Clients = std::vector<std::unique_ptr<Client>>;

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
};

struct Measured
{
    explicit Measured(FanOutProgram::Program& p) : program(p) {}
    FanOutProgram::Program& program;
    long peakKb = 0;

    long rssKb()
    {
        const long now = CanvasLoad::sample(program.child.process.processId()).rssKb;
        peakKb = std::max(peakKb, now);
        return now;
    }
    // The resident size once it has stayed within a quarter of a MiB for six seconds (at most 40 s): what the
    // allocator hands back after a step has gone back. The program returns freed pages over five seconds,
    // often only after a pause, so a quiet second alone does not show that it is done.
    long settledKb()
    {
        constexpr int kWindow = 6;
        std::vector<long> readings{rssKb()};
        for (int second = 0; second < 40; ++second) {
            pumpFor(kSecond);
            readings.push_back(rssKb());
            if (readings.size() <= kWindow)
                continue;
            const auto recent = std::minmax_element(readings.end() - kWindow - 1, readings.end());
            if (*recent.second - *recent.first < 256)
                break;
        }
        return readings.back();
    }
};

// Opens the links in batches and waits until every one is logged in; false when some were not in time.
bool openLinks(Clients& clients, uint16_t port, int count, Measured& measured)
{
    // In batches that each log in before the next starts, as users arrive, not as one storm of handshakes.
    constexpr int kBatch = 50;
    const auto settled = [&] {
        measured.rssKb();
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->loggedIn || c->down(); });
    };
    for (int i = 0; i < count; i += kBatch) {
        for (int k = i; k < std::min(count, i + kBatch); ++k)
            clients.push_back(std::make_unique<Client>(port));
        pumpUntil(settled, 60 * kSecond);
    }
    const bool in = std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->loggedIn; });
    if (!in) {
        const auto down = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->down(); });
        std::fprintf(stderr, "MemoryLoad: %lld of %d links on port %u not logged in, %lld down\n",
                     static_cast<long long>(std::count_if(clients.begin(), clients.end(),
                                                          [](const auto& c) { return !c->loggedIn; })),
                     count, port, static_cast<long long>(down));
    }
    return in;
}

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

// The first GET of each canvas's widget list through the public port, retried while the program's REST
// index does not know the canvas yet.
void restCanvases(Measured& measured, const Seeded& seeded)
{
    for (size_t c = 0; c < seeded.sizes.size(); ++c) {
        const int notes = seeded.sizes[c];
        const long before = measured.settledKb();
        const std::string target = "/api/v1/canvases/" + seeded.noteCanvases[c].toStdString() + "/widgets";
        const uint16_t port = measured.program.publicPort;
        const std::string token = seeded.token.toStdString();
        int attempts = 0;
        auto listed = std::async(std::launch::async, [&] {
            TestSupport::HttpTestClient http(port, 300000);
            const int64_t start = monotonicNs();
            while (++attempts <= 600) {
                const auto r = http.get(target, {{"Private-Token", token}});
                if (r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes)
                    return double(monotonicNs() - start) / 1e6;
                QThread::msleep(100);
            }
            return -1.0;
        });
        pumpUntil([&] { return listed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600 * kSecond);
        const double ms = listed.get();
        const long after = measured.settledKb();
        std::printf("canvas of %d notes over REST: first whole widget list after %.1f ms (%d requests), %.0f bytes per "
                    "note opened\n",
                    notes, ms, attempts, double(after - before) * 1024 / notes);
    }
}

constexpr int kFurtherCallers = 3;
// The callers reading at once: 100, or MEMORY_REST_CALLERS (a build that gives each caller a copy of the
// canvas needs about 50 MB per caller of the 10k canvas).
int concurrentCallers()
{
    return qEnvironmentVariableIsSet("MEMORY_REST_CALLERS") ? qEnvironmentVariableIntValue("MEMORY_REST_CALLERS") : 100;
}

// One GET of a canvas's widget list; the time in ms until it listed all notes, -1 when it never did.
double timedList(uint16_t port, const QByteArray& canvasId, const QString& token, int notes, int* attempts = nullptr)
{
    const std::string target = "/api/v1/canvases/" + canvasId.toStdString() + "/widgets";
    TestSupport::HttpTestClient http(port, 300000);
    const int64_t start = monotonicNs();
    for (int attempt = 1; attempt <= 600; ++attempt) {
        const auto r = http.get(target, {{"Private-Token", token.toStdString()}});
        if (attempts)
            *attempts = attempt;
        if (r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes)
            return double(monotonicNs() - start) / 1e6;
        QThread::msleep(100);
    }
    return -1.0;
}

// Runs timedList on its own thread while this one serves the program's events.
double listServing(uint16_t port, const QByteArray& canvasId, const QString& token, int notes, int* attempts = nullptr)
{
    auto listed = std::async(std::launch::async, [&] { return timedList(port, canvasId, token, notes, attempts); });
    pumpUntil([&] { return listed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600 * kSecond);
    return listed.get();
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
        for (int k = 0; k < kFurtherCallers && k < int(seeded.moreTokens.size()); ++k) {
            listServing(port, canvas, seeded.token, notes);
            const long before = measured.settledKb();
            times.push_back(listServing(port, canvas, seeded.moreTokens[size_t(k)], notes));
            perNote.push_back(double(measured.settledKb() - before) * 1024 / notes);
        }
        std::printf("canvas of %d notes, further REST callers:", notes);
        for (size_t k = 0; k < perNote.size(); ++k)
            std::printf(" %.0f B/note (%.1f ms)", perNote[k], times[k]);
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
        const double ms = listServing(measured.program.publicPort, seeded.linkedCanvases[c], seeded.token, notes, &attempts);
        const long after = measured.settledKb();
        std::printf("canvas of %d notes loaded by a sync client (%.0f B/note): first REST list after %.1f ms (%d "
                    "requests), %.0f bytes per note above the loaded canvas\n",
                    notes, double(loaded - start) * 1024 / notes, ms, attempts, double(after - loaded) * 1024 / notes);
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
    std::vector<std::future<double>> lists;
    for (int k = 0; k < concurrentCallers(); ++k) {
        const QString token = seeded.moreTokens[size_t(kFurtherCallers + k)];
        lists.push_back(std::async(std::launch::async, [port, canvas, token, notes] {
            // One attempt each: every caller must be answered whole at once.
            const std::string target = "/api/v1/canvases/" + canvas.toStdString() + "/widgets";
            TestSupport::HttpTestClient http(port, 300000);
            const int64_t start = monotonicNs();
            const auto r = http.get(target, {{"Private-Token", token.toStdString()}});
            const bool whole = r.status == 200 && QJsonDocument::fromJson(r.body).array().size() >= notes;
            return whole ? double(monotonicNs() - start) / 1e6 : -1.0;
        }));
    }
    pumpUntil(
        [&] {
            measured.rssKb();
            return std::all_of(lists.begin(), lists.end(), [](const std::future<double>& f) {
                return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        },
        600 * kSecond);
    std::vector<double> ms;
    int failed = 0;
    for (auto& f : lists) {
        const double t = f.get();
        if (t < 0)
            ++failed;
        else
            ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms.empty() ? -1.0 : ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    const long after = measured.settledKb();
    std::printf("%d REST callers (own tokens) reading the list of %d notes at once: %d answered whole, p50 %.1f ms, "
                "p99 %.1f ms; resident %ld KiB before, %ld KiB at the peak, %ld KiB settled after (+%ld KiB)\n",
                concurrentCallers(), notes, int(ms.size()), at(0.5), at(0.99), before, measured.peakKb, after,
                after - before);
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
    const Varnet::MainThreadDriver driver;
    Korrin::UserFields fields;
    fields.fullName = QStringLiteral("admin");
    fields.email = QStringLiteral("admin@example.org");
    Korrin::ServerDocumentPassword password;
    password.setPassword(QStringLiteral("correct horse"));
    fields.password = password;
    fields.admin = true;
    Korrin::ActingUser admin;
    admin.user = await(server.userManager()->createUser(fields));
    seeded.token =
        await(server.authHandler()->loginWithPassword(*fields.email, QStringLiteral("correct horse"), "127.0.0.1", {}))
            .plainToken;
    // The index makes the new user's home folder on its own time.
    pumpUntil([&] { return server.serverIndex()->homeFolder(admin.user.id) != nullptr; }, 30 * kSecond);
    const auto folder = server.serverIndex()->homeFolder(admin.user.id);
    if (seeded.token.isEmpty() || !folder) {
        std::fprintf(stderr, "MemoryLoad: the administrator was not made\n");
        return false;
    }
    for (const int size : seeded.sizes) {
        if (!seeded.restOnly)
            seeded.nodeCanvases.push_back(nodeCanvas(server, QStringLiteral("nodes-%1").arg(size), size, 0));
        const auto notes = NoteCanvas::store(server, QStringLiteral("notes-%1").arg(size), size);
        if (!notes)
            return false;
        const Korrin::ServerIndex::CreateFlags filing =
            Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck);
        if (!server.serverIndex()->createCanvasDocument(notes, admin, folder->guid, filing).hasValue())
            return false;
        seeded.noteCanvases.push_back(notes->id());
    }
    if (seeded.sharedOnly && !seedShared(server, seeded, admin, folder->guid))
        return false;
    for (int d = 0; d < (seeded.restOnly ? 0 : kBurstDocuments); ++d)
        seeded.burstDocuments.push_back(
            nodeCanvas(server, QStringLiteral("burst-%1").arg(d), kBurstChildren, kBurstLabelChars));
    const auto stored = [](const QByteArray& id) { return !id.isEmpty(); };
    return std::all_of(seeded.nodeCanvases.begin(), seeded.nodeCanvases.end(), stored)
        && std::all_of(seeded.burstDocuments.begin(), seeded.burstDocuments.end(), stored);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Seeded seeded;
    seeded.sharedOnly = argc > 1 && std::strcmp(argv[1], "shared") == 0;
    seeded.restOnly = seeded.sharedOnly || (argc > 1 && std::strcmp(argv[1], "rest") == 0);
    const int idle = argc > 1 && !seeded.restOnly ? std::atoi(argv[1]) : 1000;
    const int burstLinks = argc > 2 && !seeded.restOnly ? std::atoi(argv[2]) : 3000;
    const int largest = argc > 3 && !seeded.restOnly ? std::atoi(argv[3]) : 100000;
    CanvasLoad::raiseFileLimit();

    std::vector<int> sizes{1000, 10000, largest};
    if (seeded.sharedOnly)
        sizes = {10000, 100000};
    if (seeded.restOnly && argc > 2) {
        sizes.clear();
        for (int a = 2; a < argc; ++a)
            sizes.push_back(std::atoi(argv[a]));
    }
    for (const int size : sizes)
        if (std::find(seeded.sizes.begin(), seeded.sizes.end(), size) == seeded.sizes.end())
            seeded.sizes.push_back(size);
    FanOutProgram::Program program;
    program.seed = [&seeded](Korrin::KorrinServer& server) { return seed(server, seeded); };
    program.configure = [](Korrin::Settings& settings) { settings.setConnectionQueueLimit(kQueueLimit); };
    if (!FanOutProgram::start(program, "MEMORY_SERVER_CORE"))
        return 1;
    const QByteArray loadBefore = CanvasLoad::loadAverage();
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
    restCanvases(measured, seeded);
    if (seeded.sharedOnly) {
        manyRestCallers(measured, seeded);
        furtherRestCallers(measured, seeded);
        firstRestCallerOfLoaded(measured, seeded);
    }
    std::printf("load average before %s, after %s\n", loadBefore.constData(), CanvasLoad::loadAverage().constData());
    FanOutProgram::stop(program);
    return 0;
}

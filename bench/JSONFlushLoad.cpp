// The JSON store's flushes of a large canvas of notes in the program qv-brevia-server as a process, as clients
// change it once the canvas is loaded (its widget list read over REST, so that its stored nodes are in their
// file only), through the public port. For each step: the time the store's thread ran (its scheduler clock),
// the node file's replacements (flushes) it took, the rise of the program's peak resident size (VmHWM, which
// counts the mapped node file's pages) and of its anonymous memory (sampled), above the size before the step:
// - one edit of a note (PATCH), the first change after the load; then one more edit, the next flush;
// - 100 edits of different notes, four callers at once;
// - 1,000 notes created as clients make them, eight callers at once;
// - then, while edits keep coming one after the other for 16 s (so that flushes run meanwhile): the edit's
//   answer and the time until a subscribed sync client has the change, apart for the edits that came while
//   the store's thread was busy with a flush and for the others.
//
//   JSONFlushLoad [notes, default 100000]
// The program runs on the last core this process is given (see CanvasLoad::startPinned), BREVIA_PROGRAM names it.
#include "CanvasLoad.h"
#include "FanOutProgram.h"
#include "MemoryProbe.h"
#include "ProgramPath.h"

#include "support/HttpTestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using CanvasLoad::kSecond;
using CanvasLoad::monotonicNs;

struct Target
{
    qint64 pid = 0;
    QString storeThread; // /proc/<pid>/task/<tid>
    QString nodeFile;
    uint16_t port = 0;
    std::string base; // /api/v1/canvases/<id>
    std::string token;
};

// A line of /proc/<pid>/status in KiB.
long statusKiB(qint64 pid, const char* key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string wanted(key);
    while (std::getline(status, line))
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::atol(line.c_str() + wanted.size());
    return 0;
}

// The store thread's time on a core in ns (the first field of its schedstat).
int64_t storeNs(const Target& target)
{
    std::ifstream schedstat((target.storeThread + QStringLiteral("/schedstat")).toStdString());
    int64_t ns = 0;
    schedstat >> ns;
    return ns;
}

QString findStoreThread(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("DocumentStorage"))
            return tasks + '/' + tid;
    }
    return {};
}

QString findNodeFile(const QString& data, const QByteArray& canvasId)
{
    QDirIterator it(data, {QStringLiteral("document-nodes.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QString::fromLatin1(canvasId)))
            return path;
    }
    return {};
}

// The node file's inode and change time: another value after each replacement.
std::pair<ino_t, int64_t> fileStamp(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {0, 0};
    return {status.st_ino, int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

struct Watch
{
    explicit Watch(const Target& t) : target(t), stamp(fileStamp(t.nodeFile)), ns(storeNs(t)), last(ns) {}
    // Counts replacements and samples the anonymous memory; called while this thread pumps.
    void sample()
    {
        const auto now = fileStamp(target.nodeFile);
        if (now != stamp) {
            stamp = now;
            ++flushes;
            lastFlushNs = monotonicNs();
        }
        anonPeakKb = std::max(anonPeakKb, statusKiB(target.pid, "RssAnon:"));
    }
    const Target& target;
    std::pair<ino_t, int64_t> stamp;
    int64_t ns;
    int64_t last;
    int flushes = 0;
    int64_t lastFlushNs = 0;
    long anonPeakKb = 0;
};

// Requests in `callers` threads at once while this thread pumps; the answer times in ms, 0 for a refused one.
std::vector<double> requestAll(const Target& target, int callers, int count,
                               const std::function<std::pair<std::string, std::string>(int)>& requestOf,
                               const std::function<QByteArray(int)>& bodyOf, Watch& watch)
{
    std::vector<double> ms(size_t(count), 0);
    std::atomic<int> next{0};
    std::vector<std::future<void>> running;
    for (int c = 0; c < callers; ++c)
        running.push_back(std::async(std::launch::async, [&] {
            TestSupport::HttpTestClient http(target.port, 300000);
            for (int i = next++; i < count; i = next++) {
                const auto [method, path] = requestOf(i);
                const int64_t start = monotonicNs();
                const auto answer = http.request(method, path, {{"Private-Token", target.token}}, bodyOf(i));
                ms[size_t(i)] = answer.status == 200 ? double(monotonicNs() - start) / 1e6 : 0;
            }
        }));
    MemoryProbe::pumpUntil(
        [&] {
            watch.sample();
            return std::all_of(running.begin(), running.end(),
                               [](auto& r) { return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        900 * kSecond);
    return ms;
}

// Pumps until the store's thread has been idle for a second after the last replacement of the node file, which
// came after `since` (the changes are written at the next flush, up to five seconds on).
void awaitWritten(Watch& watch, int wanted)
{
    int64_t idleSince = monotonicNs();
    MemoryProbe::pumpUntil(
        [&] {
            watch.sample();
            const int64_t ns = storeNs(watch.target);
            if (ns - watch.last > 2000000)
                idleSince = monotonicNs();
            watch.last = ns;
            return watch.flushes >= wanted && monotonicNs() - idleSince > kSecond;
        },
        120 * kSecond);
}

QByteArray moveBody(int i)
{
    return QJsonDocument(QJsonObject{{"location", QJsonObject{{"x", 17 + i}, {"y", 23}}}}).toJson(QJsonDocument::Compact);
}

QByteArray noteBody(int i)
{
    return QJsonDocument(QJsonObject{{"text", QStringLiteral("Made over REST %1").arg(i)},
                                     {"title", "Made"},
                                     {"location", QJsonObject{{"x", 40 + i}, {"y", 60}}},
                                     {"background_color", "#ffcc00ff"}})
        .toJson(QJsonDocument::Compact);
}

double percentile(std::vector<double> values, double p)
{
    values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One step: the requests, then the flushes that write them.
void step(const Target& target, const char* what, int callers, int count,
          const std::function<std::pair<std::string, std::string>(int)>& requestOf,
          const std::function<QByteArray(int)>& bodyOf)
{
    std::ofstream(QStringLiteral("/proc/%1/clear_refs").arg(target.pid).toStdString()) << "5";
    const long rssBefore = statusKiB(target.pid, "VmRSS:");
    const long anonBefore = statusKiB(target.pid, "RssAnon:");
    Watch watch(target);
    const int64_t start = monotonicNs();
    const std::vector<double> ms = requestAll(target, callers, count, requestOf, bodyOf, watch);
    const int refused = int(std::count(ms.begin(), ms.end(), 0.0));
    awaitWritten(watch, 1);
    const double storeMs = double(storeNs(target) - watch.ns) / 1e6;
    std::printf("%s: %d requests (%d refused), answers p50 %.1f ms, max %.1f ms; %d flushes within %.1f s; store "
                "thread %.0f ms (%.0f ms per flush); peak resident +%.1f MiB, anonymous +%.1f MiB\n",
                what, count, refused, percentile(ms, 0.5), percentile(ms, 1.0), watch.flushes,
                double(watch.lastFlushNs - start) / 1e9, storeMs, storeMs / std::max(1, watch.flushes),
                double(statusKiB(target.pid, "VmHWM:") - rssBefore) / 1024, double(watch.anonPeakKb - anonBefore) / 1024);
}

// Edits one after the other for 16 s; each edit's answer and the sync client's change, split by whether the
// store's thread ran a flush meanwhile (busy more than a third of the time from the request to the change).
void editsDuringFlushes(const Target& target, MemoryProbe::Client& sync, const QJsonArray& notes)
{
    std::vector<double> answers[2];
    std::vector<double> changes[2];
    const int64_t end = monotonicNs() + 16 * kSecond;
    TestSupport::HttpTestClient http(target.port, 300000);
    for (int i = 0; monotonicNs() < end; ++i) {
        const std::string path = target.base + "/notes/" + notes.at(100 + i % 1000).toObject()["id"].toString().toStdString();
        const int64_t storeBefore = storeNs(target);
        const int64_t start = monotonicNs();
        auto answer = std::async(std::launch::async, [&] {
            return http.request("PATCH", path, {{"Private-Token", target.token}}, moveBody(1000 + i));
        });
        int64_t answeredNs = 0;
        MemoryProbe::pumpUntil(
            [&] {
                if (!answeredNs && answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    answeredNs = monotonicNs();
                return answeredNs && sync.lastChangeNs > start;
            },
            30 * kSecond);
        const bool changed = sync.lastChangeNs > start;
        const int64_t doneNs = std::max(answeredNs, changed ? sync.lastChangeNs : 0);
        const bool duringFlush = double(storeNs(target) - storeBefore) > double(doneNs - start) / 3;
        if (answer.get().status == 200)
            answers[duringFlush].push_back(double(answeredNs - start) / 1e6);
        if (changed)
            changes[duringFlush].push_back(double(sync.lastChangeNs - start) / 1e6);
        MemoryProbe::pumpFor(50 * 1000000);
    }
    for (const int during : {1, 0})
        std::printf("edits %s a flush: %zu, answers p50 %.1f ms, max %.1f ms; sync client's change p50 %.1f ms, "
                    "max %.1f ms\n",
                    during ? "during" : "outside", answers[during].size(), percentile(answers[during], 0.5),
                    percentile(answers[during], 1.0), percentile(changes[during], 0.5), percentile(changes[during], 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CanvasLoad::raiseFileLimit();
    const int notes = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QByteArray loadBefore = CanvasLoad::loadAverage();
    MemoryProbe::Owner owner;
    QByteArray canvasId;
    FanOutProgram::Program program;
    program.seed = [&](Korrin::KorrinServer& server) {
        if (!MemoryProbe::makeOwner(server, owner))
            return false;
        canvasId = MemoryProbe::fileNoteCanvas(server, owner, QStringLiteral("flushed"), notes);
        return !canvasId.isEmpty();
    };
    if (!FanOutProgram::start(program, "FLUSH_SERVER_CORE"))
        return 1;
    Target target;
    target.pid = program.child.process.processId();
    target.port = program.publicPort;
    target.base = "/api/v1/canvases/" + canvasId.toStdString();
    target.token = owner.token.toStdString();
    target.storeThread = findStoreThread(target.pid);
    target.nodeFile = findNodeFile(program.data.path(), canvasId);
    std::printf("program %s, canvas of %d notes, load average %s\n", qPrintable(Bench::programPath()), notes,
                loadBefore.constData());
    const MemoryProbe::Listed listed = MemoryProbe::listWidgets(target.port, canvasId, owner.token, notes);
    TestSupport::HttpTestClient http(target.port, 300000);
    const QJsonArray listedNotes =
        QJsonDocument::fromJson(http.request("GET", target.base + "/notes", {{"Private-Token", target.token}}).body)
            .array();
    if (listed.ms < 0 || listedNotes.size() < 1200 || target.storeThread.isEmpty() || target.nodeFile.isEmpty()) {
        std::fprintf(stderr, "JSONFlushLoad: the canvas was not listed, or no store thread or node file was found\n");
        FanOutProgram::stop(program);
        return 1;
    }
    MemoryProbe::Client sync(program.syncPort, owner.token);
    MemoryProbe::pumpUntil([&] { return sync.loggedIn; }, 30 * kSecond);
    sync.subscribe(canvasId);
    MemoryProbe::pumpUntil([&] { return sync.documentsWhole > 0 || sync.refused; }, 300 * kSecond);
    // Past the quiet time of what the load and the subscription left on the store's thread.
    MemoryProbe::pumpFor(12 * kSecond);
    std::printf("first list after %.0f ms, sync client %s, resident %ld KiB\n", listed.ms,
                sync.documentsWhole > 0 ? "has the canvas" : "did NOT get the canvas", statusKiB(target.pid, "VmRSS:"));

    const auto noteEdit = [&](int offset) {
        return [&, offset](int i) {
            return std::make_pair(std::string("PATCH"),
                                  target.base + "/notes/" +
                                      listedNotes.at(offset + i).toObject()["id"].toString().toStdString());
        };
    };
    step(target, "one edit, the first change after the load", 1, 1, noteEdit(0), moveBody);
    step(target, "one more edit, the next flush", 1, 1, noteEdit(1), moveBody);
    step(target, "100 edits of different notes", 4, 100, noteEdit(2), moveBody);
    step(target, "1000 notes created", 8, 1000,
         [&](int) { return std::make_pair(std::string("POST"), target.base + "/notes"); }, noteBody);
    editsDuringFlushes(target, sync, listedNotes);

    FanOutProgram::stop(program);
    std::printf("load average before %s, after %s\n", loadBefore.constData(), CanvasLoad::loadAverage().constData());
    return 0;
}

// The program qv-brevia-server with its REST API behind the reverse proxy, on the JSON store, pinned to one
// core (the last, or OWN_EDIT_CORE), the load on the others:
// 1. a caller without a model of the canvas changes a note R times; after each change it reads, at once,
//    the note (which the shared view answers) and the widget list with annotations (which another caller's
//    model answers): the latency of each read, median, 90th percentile and maximum;
// 2. C callers each make a widget through a model of their own and change a note, then SIGTERM: the time
//    until the process has ended, and whether every answered change was stored (read after a restart).
//
//   [BREVIA_PROGRAM=other build's program] OwnEditReadLoad [rounds, default 200] [callers, default 20]

#include "CanvasLoad.h"
#include "FanOutProgram.h"
#include "Percentile.h"

#include "support/HttpTestClient.h"
#include "support/server/TestAccount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const QString kEmail = QStringLiteral("bench@example.org");
const QString kPassword = QStringLiteral("Bench-password-1");

std::string login(uint16_t port)
{
    TestSupport::HttpTestClient http(port, 60000);
    const QByteArray body = QJsonDocument(QJsonObject{{"email", kEmail}, {"password", kPassword}}).toJson(QJsonDocument::Compact);
    const auto r = http.request("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}}, body);
    return QJsonDocument::fromJson(r.body).object().value("token").toString().toStdString();
}

QString idOf(const TestSupport::HttpTestResponse& r)
{
    return QJsonDocument::fromJson(r.body).object().value("id").toString();
}

void report(const char* what, std::vector<double> ms)
{
    std::printf("%-52s median %7.2f ms  p90 %7.2f ms  max %7.2f ms  (%zu)\n", what, Bench::percentile(ms, 0.5),
                Bench::percentile(ms, 0.9), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int callers = argc > 2 ? std::atoi(argv[2]) : 20;
    std::printf("load average before: %s\n", CanvasLoad::loadAverage().constData());

    FanOutProgram::Program program;
    program.seed = [](Korrin::KorrinServer& server) {
        return TestSupport::TestAccount::create(server, QStringLiteral("Bench"), kEmail, kPassword, true).id != 0;
    };
    if (!FanOutProgram::start(program, "OWN_EDIT_CORE"))
        return 1;
    const uint16_t port = program.publicPort;
    TestSupport::HttpTestClient owner(port, 60000);
    const std::string ownerToken = login(port);
    const auto call = [](TestSupport::HttpTestClient& http, const std::string& token, const char* method,
                         const QByteArray& path, const QByteArray& body = {}) {
        std::map<std::string, std::string> headers{{"Private-Token", token}};
        if (!body.isEmpty())
            headers["Content-Type"] = "application/json";
        return http.request(method, path.toStdString(), headers, body);
    };
    const auto made = call(owner, ownerToken, "POST", "/api/v1/canvases", R"({"name":"Own edits"})");
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    // The owner's browser is made by a model of its own, which then answers what the view declines.
    call(owner, ownerToken, "POST", canvas + "/browsers", R"({"url":"https://example.org/"})");
    const QByteArray note = canvas + "/notes/" + idOf(call(owner, ownerToken, "POST", canvas + "/notes", R"({"text":"Start"})")).toUtf8();

    TestSupport::HttpTestClient editor(port, 60000);
    const std::string editorToken = login(port);
    call(editor, editorToken, "GET", canvas + "/widgets");
    std::vector<double> viewReads;
    std::vector<double> sharedReads;
    int stale = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray text = "Round " + QByteArray::number(round);
        call(editor, editorToken, "PATCH", note, R"({"text":")" + text + R"("})");
        QElapsedTimer clock;
        clock.start();
        call(editor, editorToken, "GET", note);
        viewReads.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        const auto list = call(editor, editorToken, "GET", canvas + "/widgets?annotations=1");
        sharedReads.push_back(double(clock.nsecsElapsed()) / 1e6);
        stale += list.body.contains("\"" + text + "\"") ? 0 : 1;
    }
    report("read of the note after the change (view)", viewReads);
    report("list with annotations after the change (shared model)", sharedReads);
    std::printf("lists without the caller's own change: %d of %d\n", stale, rounds);

    // Callers with models of their own, each with a change answered just before the stop.
    std::vector<QByteArray> changed;
    for (int i = 0; i < callers; ++i) {
        TestSupport::HttpTestClient http(port, 60000);
        const std::string token = login(port);
        call(http, token, "POST", canvas + "/browsers", R"({"url":"https://example.org/"})");
        const auto r = call(http, token, "POST", canvas + "/notes", R"({"text":"Before the stop"})");
        changed.push_back(canvas + "/notes/" + idOf(r).toUtf8());
        call(http, token, "PATCH", changed.back(), R"({"text":"Kept )" + QByteArray::number(i) + R"("})");
    }
    QElapsedTimer stopClock;
    stopClock.start();
    FanOutProgram::stop(program);
    std::printf("SIGTERM until the end, %d callers with models: %.1f ms\n", callers, double(stopClock.nsecsElapsed()) / 1e6);
    if (!FanOutProgram::restart(program))
        return 1;
    TestSupport::HttpTestClient later(port, 60000);
    const std::string laterToken = login(port);
    int kept = 0;
    for (int i = 0; i < callers; ++i)
        kept += call(later, laterToken, "GET", changed[size_t(i)]).body.contains("Kept " + QByteArray::number(i)) ? 1 : 0;
    std::printf("changes answered just before the stop and read after the restart: %d of %d\n", kept, callers);
    FanOutProgram::stop(program);
    std::printf("load average after: %s\n", CanvasLoad::loadAverage().constData());
    return 0;
}

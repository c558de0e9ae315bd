// The account models of the REST back end under load, with the server in this process on the JSON store:
// 1. the list of all users with N accounts: GET /users, one request after another; latency;
// 2. a group rename reaching S streams of that group: from the request until every stream holds the
//    new name; latency;
// 3. T API tokens created and then deleted by requests, one after another; total time.
//
//   AccountModelsLoad [users, default 10000] [streams, default 100] [tokens, default 1000]

#include "RestLoadSetup.h"

#include "StreamReader.h"

#include "support/HttpTestClient.h"
#include "support/calloway/CallowayTestServer.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/AccountModels.h"

#include "accounts/UserFields.h"
#include "accounts/UserManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Bench::percentile;

using Bench::millisSince;
using Bench::serving;

void serveUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void usersList(TestSupport::CallowayTestServer& server, int count)
{
    std::vector<Futures::Future<Korrin::User>> pending;
    for (int i = 0; i < count; ++i) {
        Korrin::UserFields fields;
        fields.fullName = QStringLiteral("Load %1").arg(i);
        fields.email = QStringLiteral("load%1@example.org").arg(i);
        pending.push_back(server.server().userManager()->createUser(fields));
    }
    for (auto& f : pending)
        server.await(std::move(f));
    // Each new account's home folder queues its permission writes on the account store's connection
    // once the account is made; the measurement starts once they are done (the read below runs after
    // them), else the first requests would wait behind the set-up's own writes.
    server.await(server.server().userManager()->listUsers());
    const std::string token = server.admin().token.toStdString();
    const uint16_t port = server.port();
    const auto latencies = serving<std::vector<double>>([&] {
        TestSupport::HttpTestClient http(port, 60000);
        std::vector<double> out;
        for (int i = 0; i < 100; ++i) {
            const auto begin = Clock::now();
            const auto r = http.get("/api/v1/users", {{"Private-Token", token}});
            out.push_back(millisSince(begin));
            if (r.status != 200)
                std::fprintf(stderr, "users list: status %d\n", r.status);
        }
        return out;
    });
    std::printf("users list of %d users: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", count, percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0));
}

void groupRename(TestSupport::CallowayTestServer& server, int streams)
{
    const QString token = server.admin().token;
    const uint16_t port = server.port();
    const auto created = serving<TestSupport::HttpTestResponse>([&] {
        TestSupport::HttpTestClient http(port);
        return http.request("POST", "/api/v1/groups", {{"Private-Token", token.toStdString()}},
                            R"({"name":"load group"})");
    });
    const int group = QJsonDocument::fromJson(created.body).object().value(QStringLiteral("id")).toInt();
    const std::string path = "/api/v1/groups/" + std::to_string(group);
    std::vector<std::unique_ptr<AccountModelsTest::StreamReader>> readers;
    for (int i = 0; i < streams; ++i)
        readers.push_back(std::make_unique<AccountModelsTest::StreamReader>(port, path + "?subscribe=true", token));
    serveUntil([&] {
        return std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->count() >= 1; });
    });
    std::vector<double> latencies;
    TestSupport::HttpTestClient http(port);
    for (size_t round = 1; round <= 50; ++round) {
        const QByteArray body = "{\"name\":\"load " + QByteArray::number(int(round)) + "\"}";
        const auto begin = Clock::now();
        auto answer = std::async(std::launch::async, [&] {
            return http.request("PATCH", path, {{"Private-Token", token.toStdString()}}, body);
        });
        serveUntil([&] {
            return std::all_of(readers.begin(), readers.end(), [&](const auto& r) { return r->count() > round; });
        });
        latencies.push_back(millisSince(begin));
        serveUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    std::printf("group rename to %d streams: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", streams,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    readers.clear();
}

void apiTokens(TestSupport::CallowayTestServer& server, int count)
{
    const std::string token = server.admin().token.toStdString();
    const std::string path = "/api/v1/users/" + std::to_string(server.admin().user.id) + "/access-tokens";
    const uint16_t port = server.port();
    const auto begin = Clock::now();
    const int failures = serving<int>([&] {
        TestSupport::HttpTestClient http(port);
        std::vector<std::string> ids;
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            const auto r = http.request("POST", path, {{"Private-Token", token}}, R"({"description":"load"})");
            if (r.status != 200)
                ++failed;
            ids.push_back(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString().toStdString());
        }
        for (const std::string& id : ids)
            if (http.request("DELETE", path + "/" + id, {{"Private-Token", token}}).status != 200)
                ++failed;
        return failed;
    });
    std::printf("%d API tokens created and deleted by requests: %.2f s, failures %d\n", count,
                millisSince(begin) / 1000.0, failures);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int users = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int streams = argc > 2 ? std::atoi(argv[2]) : 100;
    const int tokens = argc > 3 ? std::atoi(argv[3]) : 1000;
    Bench::RestLoadSetup setup("AccountModelsLoad");

    TestSupport::CallowayTestServer* running = setup.start();
    if (!running)
        return 1;
    TestSupport::CallowayTestServer& server = *running;
    Calloway::installAccountModels(server.calloway());
    groupRename(server, streams);
    apiTokens(server, tokens);
    usersList(server, users);
    return 0;
}

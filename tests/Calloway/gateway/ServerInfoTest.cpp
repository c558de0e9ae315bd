#include "GatewayFixture.h"

#include "Calloway/gateway/Calloway.h"

#include "support/MainThreadDrain.h"
#include "support/TraceCapture.h"

#include "accounts/UserManager.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <atomic>
#include <thread>
#include <vector>

namespace CallowayTest {

namespace {

using ServerInfo = GatewayTest;

TEST_P(ServerInfo, AnsweredWithoutTokenWithVersionApiAndServerId)
{
    for (const bool withToken : {false, true}) {
        SCOPED_TRACE(withToken);
        const auto r = withToken ? server->requestAs(server->admin().token, "GET", "/api/v1/server-info")
                                 : server->request("GET", "/api/v1/server-info");
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const QJsonObject info = QJsonDocument::fromJson(r.body).object();
        EXPECT_EQ(info.value(QStringLiteral("version")).toString(), server->server().serverVersion().str());
        EXPECT_EQ(info.value(QStringLiteral("api")).toArray(), QJsonArray{QStringLiteral("v1.2")});
        EXPECT_EQ(info.value(QStringLiteral("server_id")).toString(), server->server().serverId());
    }
}

// The front end's own lines reach the log unchanged under its module, percent signs and all.
TEST_P(ServerInfo, FrontendLinesAreLoggedUnderItsModule)
{
    TestSupport::TraceCapture log(TestSupport::TraceCapture::Everything);
    Calloway::Calloway::logWarning("100% of %s %d");
    bool found = false;
    for (const Ferrow::Trace::Message& m : log.messages())
        found = found || (m.module == "RestapiFrontend" && m.text == "100% of %s %d" && m.severity == Ferrow::Trace::Warning);
    EXPECT_TRUE(found) << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerInfo, ::testing::Values(Store::Json), storeName);

// Shutdown while requests wait for the main thread: stop() ends the front end, the back end goes, and the
// continuations that run afterwards find nothing to answer and touch nothing that is gone.
TEST(CallowayLifetime, ShutdownWithRequestsInFlight)
{
    TestSupport::CallowayTestServer server;
    ASSERT_TRUE(server.started());
    const auto user = server.createAccount(QStringLiteral("user@example.org"));
    const std::string canvas = "/api/v1/canvases/" + server.canvasId().toStdString();
    const uint16_t port = server.port();
    std::atomic<int> answered{0};
    TestSupport::TraceCapture log(TestSupport::TraceCapture::Everything);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            TestSupport::HttpTestClient http(port, 20000);
            // Half of them wait for their first connection, half for the account database.
            const std::string target = i % 2 ? canvas : "/api/v1/users";
            http.request("GET", target, {{"Private-Token", user.token.toStdString()}});
            ++answered;
        });
    // The requests reach the back end while this thread serves nothing: their next steps wait for it.
    const auto routed = [&log] {
        return log.count("Requested get the list of users on the server") +
               log.count("Requested to get info about single canvas ID");
    };
    for (int polls = 0; routed() < 8 && polls < 300; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.stopCalloway();
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(answered, 8);
    // The sync server still serves its own work afterwards.
    TestSupport::drainMainThread();
    EXPECT_TRUE(server.server().userManager() != nullptr);
}

// A front end that cannot listen reports the failure through finished(); the main thread is not held.
TEST(CallowayLifetime, FrontendThatCannotListenEmitsFinished)
{
    TestSupport::CallowayTestServer server;
    ASSERT_TRUE(server.started());
    server.stopCalloway();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    Calloway::Calloway failing(server.server(),
                               QStringLiteral(R"({"BindAddress":"127.0.0.1","Port":%1})").arg(taken.serverPort()));
    std::atomic<bool> finished{false};
    QObject::connect(&failing, &Calloway::Calloway::finished, &failing, [&finished] { finished = true; },
                     Qt::DirectConnection);
    TestSupport::TraceCapture log;
    failing.start();
    EXPECT_TRUE(TestSupport::waitFor([&] { return finished.load(); }));
    EXPECT_EQ(log.count("Http frontend returned error 3"), 1) << log.text().toStdString();
    failing.stop();
}

// A stop right after start, before the front end is listening, still ends the front-end thread.
TEST(CallowayLifetime, StopRightAfterStart)
{
    TestSupport::CallowayTestServer server;
    ASSERT_TRUE(server.started());
    server.stopCalloway();
    Calloway::Calloway quick(server.server(), QStringLiteral(R"({"BindAddress":"127.0.0.1","Port":0})"));
    quick.start();
    quick.stop();
    SUCCEED();
}

} // namespace

} // namespace CallowayTest

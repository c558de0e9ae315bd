// The server application core with its REST back end behind the reverse proxy: the public loopback port
// answers the server info, and stop() ends both before the sync server.
#include "ServerAppFixture.h"

#include "support/HttpTestClient.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "server-app/BreviaServer.h"

#include "ferrow/TCPServerSocket.h"
#include "server/KorrinServer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// One GET on a thread of its own while this thread serves the core's main-thread work.
TestSupport::HttpTestResponse getWhileServing(uint16_t port, const std::string& target)
{
    std::promise<TestSupport::HttpTestResponse> promise;
    auto answer = promise.get_future();
    std::thread client([&] { promise.set_value(TestSupport::HttpTestClient(port).get(target)); });
    TestSupport::waitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    client.join();
    return answer.get();
}

TEST(BreviaServerRestApi, TheCoreServesTheServerInfoOverHttp)
{
    QTemporaryDir root;
    Korrin::Settings settings = ServerAppTest::serverSettings(ServerAppTest::Store::Json, root.path(), nullptr);
    const quint16 port = Ferrow::TCPServerSocket::randomOpenTCPPort();
    // The REST API is reached through the proxy on the public port; the core moves the front end and the
    // sync server to free loopback ports behind it.
    settings.setRestApiEnabled(true);
    settings.setRestApiAddress(QStringLiteral("127.0.0.1"));
    settings.setReverseProxyEnabled(true);
    settings.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
    settings.setReverseProxyPort(port);
    settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    settings.setTcpPort(port);
    const QString config = root.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(settings.save(config));

    TestSupport::TraceCapture log;
    BreviaServer::BreviaServer server{QFileInfo(config)};
    server.setComponents(ServerAppTest::testComponents());
    ASSERT_TRUE(server.init()) << log.text().toStdString();
    ASSERT_TRUE(server.start()) << log.text().toStdString();

    TestSupport::HttpTestResponse info;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        info = getWhileServing(port, "/api/v1/server-info");
        // The REST front end starts listening on its own thread after start() returns; until then the
        // proxy answers 502.
        return info.status != 0 && info.status != 502;
    }));
    EXPECT_EQ(info.status, 200) << info.body.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(info.body).object();
    EXPECT_EQ(object.value(QStringLiteral("version")).toString(), server.server()->serverVersion().str());
    EXPECT_EQ(object.value(QStringLiteral("api")).toArray(), QJsonArray{QStringLiteral("v1.2")});
    EXPECT_EQ(object.value(QStringLiteral("server_id")).toString(), server.server()->serverId());

    server.stop();
    EXPECT_EQ(TestSupport::HttpTestClient(port).get("/api/v1/server-info").status, 0);
    EXPECT_EQ(log.count("Http frontend returned error"), 0) << log.text().toStdString();
}

} // namespace

/*
 * Logs the library's own client in to a real server, in process and over TCP, and compares what
 * the client learned with what the server holds. One test goes through the accepted logins, with a
 * new server for each; the other checks that a refusal arrives as a permanent failure with the
 * server's text. In both, the login service is set before the client is created, and
 * waitForOutcome() has to return before the connection's values are read.
 */
#include "ServerFixture.h"

#include "client/ClientToServerConnection.h"
#include "core/KorrinErrors.h"
#include "support/server/ScriptedLoginService.h"
#include "support/server/ServerClient.h"

namespace {

using TestSupport::ServerClient;
using ClientTransport = TestSupport::ServerClient::Transport;

// The client reports the email as its username, not the name "Ada", as the token row below
// expects.
Korrin::LoginUser tokenUser()
{
    Korrin::LoginUser user;
    user.id = 41;
    user.name = QStringLiteral("Ada");
    user.email = QStringLiteral("ada@example.org");
    return user;
}

// The accepted handshakes of the scripted-peer tables, spoken by the library's own client: the
// protocol, the connection id, the server's identity and the logged-in user reach the client.
class ServerRealClientTest : public ::testing::TestWithParam<ClientTransport> {};

TEST_P(ServerRealClientTest, AcceptedHandshakesLogTheClientIn)
{
    struct Case {
        const char* name;
        bool loginService;
        QString token;
        unsigned int userId;
        QString username;
        QString tokenHash;
    };
    // Without a login service the token does not matter and the user is 2. With one, an empty
    // token gives the guest, 100, and the valid token the user 41. Only the token login brings a
    // username and a token hash.
    const Case cases[] = {
        {"internal user without a login service", false, QStringLiteral("any"), 2u, QString(), QString()},
        {"guest without a token", true, QString(), 100u, QString(), QString()},
        {"token user", true, QStringLiteral("valid-token"), 41u, QStringLiteral("ada@example.org"), QStringLiteral("$2a$hash")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that exactly one connection is expected below.
        ServerFixture fixture;
        ASSERT_TRUE(fixture.started);
        if (c.loginService) {
            auto service = std::make_shared<TestSupport::ScriptedLoginService>();
            // Refuses every other token, so a token altered on its way to the service would fail
            // the case.
            service->setTokenAnswer([](const QString& token) -> Korrin::LoginResult {
                if (token != QStringLiteral("valid-token"))
                    throw Korrin::PermissionDeniedError("Invalid token");
                return Korrin::LoginResult{tokenUser(), QStringLiteral("$2a$hash")};
            });
            fixture.server->setLoginService(service);
        }
        ServerClient client(*fixture.server, GetParam(), c.token);
        ASSERT_EQ(client.waitForOutcome(), Korrin::Connected) << client.connection()->latestErrorString().toStdString();
        const auto& connection = client.connection();
        EXPECT_EQ(connection->userId(), c.userId);
        EXPECT_EQ(connection->username(), c.username);
        EXPECT_EQ(connection->tokenHash(), c.tokenHash);
        EXPECT_EQ(connection->serverId(), fixture.server->serverId());
        EXPECT_EQ(connection->serverVersion().str(), fixture.server->serverVersion().str());
        ASSERT_EQ(fixture.connections.size(), 1u);
        EXPECT_EQ(connection->connectionId(), fixture.connections.front()->connectionId());
        EXPECT_EQ(fixture.lastHandler()->state(), Korrin::ServerHandShakeHandler::loggedIn);
        // Both ends must have settled on the same protocol version.
        EXPECT_EQ(fixture.lastHandler()->protocolVersion(), int(connection->protocolVersion()));
    }
}

// No token answer is set, so the refusal is the scripted service's own. The text only has to be
// contained in the client's error, which leaves room for words around it.
TEST_P(ServerRealClientTest, RefusedTokenReachesTheClientAsItsText)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    auto service = std::make_shared<TestSupport::ScriptedLoginService>();
    fixture.server->setLoginService(service);
    ServerClient client(*fixture.server, GetParam(), QStringLiteral("nope"));
    EXPECT_EQ(client.waitForOutcome(), Korrin::ConnectionFailedPermanent);
    EXPECT_TRUE(client.connection()->latestErrorString().contains(QStringLiteral("Invalid token")))
        << client.connection()->latestErrorString().toStdString();
    EXPECT_TRUE(fixture.connections.empty());
}

// Runs both tests on each transport, named after the transport.
INSTANTIATE_TEST_SUITE_P(Server, ServerRealClientTest, ::testing::Values(ClientTransport::InProcess, ClientTransport::Tcp),
                         [](const ::testing::TestParamInfo<ClientTransport>& info) {
                             return std::string(ServerClient::transportName(info.param));
                         });

} // namespace

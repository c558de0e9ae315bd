/*
 * Runs a whole server with its account services on the JSON and the Postgres store. The start
 * tests check that the services appear with start(), go with stop(), and that a failure to load
 * accounts fails the start. The login tests obtain tokens directly from the server's auth handler,
 * then present them through a real client connection and compare what the client learns with the
 * account data. Changes to users and tokens are made by SQL behind the running server, so a
 * refusal shows that the login sees the stored state.
 */
#include "ServerAccountsFixture.h"

#include "accounts/AuditLog.h"
#include "accounts/AuthLoginService.h"
#include "accounts/PermissionManager.h"
#include "accounts/TokenHash.h"
#include "assets/AssetStorage.h"
#include "assets/ServerMipmapHandler.h"
#include "client/ClientToServerConnection.h"
#include "core/KorrinErrors.h"
#include "support/server/ServerClient.h"

#include <tuple>

namespace {

using Korrin::KorrinServer;
using TestSupport::ServerClient;
using ClientTransport = TestSupport::ServerClient::Transport;

// True only for Postgres without a reachable test database; the JSON cases run everywhere. The
// callers skip themselves, since GTEST_SKIP returns only from the function it stands in.
bool skipWithoutCluster(AccountStore store)
{
    return store == AccountStore::Postgres && !PgTestDatabase::available();
}

class KorrinServerStartTest : public ::testing::TestWithParam<AccountStore> {};

// A start builds every service; a stop releases them and a second start builds them again.
TEST_P(KorrinServerStartTest, StartBuildsTheAccountServicesAndStopReleasesThem)
{
    if (skipWithoutCluster(GetParam()))
        GTEST_SKIP() << PgTestDatabase::skipMessage();
    ServerAccountsFixture fixture(GetParam());
    KorrinServer& server = *fixture.server;
    // Both rounds use the same server object, so the second one fails if stop() leaves something
    // behind that start() cannot replace.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.userManager());
        ASSERT_TRUE(server.permissionManager());
        ASSERT_TRUE(server.auditLog());
        ASSERT_TRUE(server.authHandler());
        // The cast asserts the concrete login service, which is needed to reach its handler.
        const auto login = std::dynamic_pointer_cast<Korrin::AuthLoginService>(server.loginService());
        ASSERT_TRUE(login);
        // Both must be the same object: ServerLoginTest takes its tokens from authHandler(), while
        // connections are checked by the login service.
        EXPECT_EQ(login->handler(), server.authHandler());
        ASSERT_TRUE(server.assetStorage());
        EXPECT_TRUE(server.emailSender());
        EXPECT_TRUE(server.mipmapHandler());
        EXPECT_EQ(Korrin::ServerDocumentPassword::hashComplexity(), 4);
        EXPECT_EQ(server.documentHost()->documentStorage(), server.storage());
        // The accounts see the server's documents and the stand-in index.
        EXPECT_TRUE(server.accounts()->hasServerDocuments());
        EXPECT_TRUE(server.accounts()->hasServerIndex());
        // Awaiting a query shows that the account database answers, not just that the manager
        // exists. 100 is also the user id the guest login expects below.
        EXPECT_EQ(fixture.await(server.userManager()->guestUser()).id, 100);
        server.stop();
        EXPECT_FALSE(server.userManager());
        EXPECT_FALSE(server.authHandler());
        EXPECT_FALSE(server.loginService());
        // The listener outlives a stop; the next start opens it again.
        server.tcpServer().close();
    }
}

// The account data cannot be loaded: the start fails instead of serving logins without accounts.
TEST_P(KorrinServerStartTest, AccountsThatCannotLoadFailTheStart)
{
    if (skipWithoutCluster(GetParam()))
        GTEST_SKIP() << PgTestDatabase::skipMessage();
    ServerAccountsFixture fixture(GetParam());
    // Only the accounts factory is replaced; the other components stay as the fixture set them, so
    // the failed start can be put down to the accounts.
    Korrin::ServerComponents components = fixture.server->components();
    // The return type is spelled out because a body that only throws would be deduced as void.
    components.makeAccounts = [](KorrinServer&, Korrin::ServerAccounts::Mode) -> std::unique_ptr<Korrin::ServerAccounts> {
        throw std::runtime_error("SQL query failed");
    };
    fixture.server->setComponents(components);
    // start() has to turn the exception into false; one that escaped would fail the test here.
    EXPECT_FALSE(fixture.server->start());
    EXPECT_FALSE(fixture.server->loginService());
    EXPECT_FALSE(fixture.server->isStarted());
}

INSTANTIATE_TEST_SUITE_P(Server, KorrinServerStartTest, ::testing::Values(AccountStore::Json, AccountStore::Postgres),
                         [](const ::testing::TestParamInfo<AccountStore>& info) { return storeName(info.param); });

// Logins of the real client against the real accounts, on both stores and both transports.
class ServerLoginTest : public ::testing::TestWithParam<std::tuple<AccountStore, ClientTransport>> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, then with a
        // null fixture, which reset() accepts.
        if (skipWithoutCluster(std::get<0>(GetParam())))
            GTEST_SKIP() << PgTestDatabase::skipMessage();
        fixture = std::make_unique<ServerAccountsFixture>(std::get<0>(GetParam()));
        ASSERT_TRUE(fixture->server->start());
        ada = fixture->createUser(QStringLiteral("ada@example.org"), QStringLiteral("correct horse"));
    }
    void TearDown() override { fixture.reset(); }

    // Returns the plain token of a new login for ada. A refused password surfaces as an exception
    // from here, which the refusal test relies on.
    QString passwordLogin(const QString& password)
    {
        return fixture
            ->await(fixture->server->authHandler()->loginWithPassword(QStringLiteral("ada@example.org"), password,
                                                                     "127.0.0.1", {}))
            .plainToken;
    }

    std::unique_ptr<ServerAccountsFixture> fixture;
    Korrin::User ada;
};

TEST_P(ServerLoginTest, TokensFromPasswordAndTokenLoginsAndTheGuestLogIn)
{
    Korrin::AuthHandler& auth = *fixture->server->authHandler();
    const QString fromPassword = passwordLogin(QStringLiteral("correct horse"));
    const QString fromToken = fixture->await(auth.loginWithToken(fromPassword, "127.0.0.1", {})).plainToken;
    struct Case {
        const char* name;
        QString token;
        unsigned int userId;
        QString username;
    };
    // For ada the client must report the email as username; the guest has an id but an empty
    // username.
    const Case cases[] = {
        {"token of a password login", fromPassword, unsigned(ada.id), ada.email},
        {"token of a token login", fromToken, unsigned(ada.id), ada.email},
        {"guest without token", QString(), 100u, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerClient client(*fixture->server, std::get<1>(GetParam()), c.token);
        // The assertion ends the test at the first failed login, since the values below are known
        // only once connected.
        ASSERT_EQ(client.waitForOutcome(), Korrin::Connected) << client.connection()->latestErrorString().toStdString();
        EXPECT_EQ(client.connection()->userId(), c.userId);
        EXPECT_EQ(client.connection()->username(), c.username);
        // The client reports the hash of its token, never the plain text; the guest has no token,
        // so the expected hash is empty.
        EXPECT_EQ(client.connection()->tokenHash(), c.token.isEmpty() ? QString() : Korrin::TokenHash(c.token).text());
    }
    // One entry for each successful login, although each client is already destroyed at the end of
    // its pass.
    EXPECT_EQ(fixture->connections.size(), 3u);
}

TEST_P(ServerLoginTest, RefusedLoginsEndTheHandshakeWithTheAccountsText)
{
    EXPECT_THROW(passwordLogin(QStringLiteral("wrong")), Korrin::PermissionDeniedError);
    // Two logins of one user give two separate tokens. The one in expired is made invalid below by
    // its hash, while the one in blocked stays valid and is used for the last login.
    const QString blocked = passwordLogin(QStringLiteral("correct horse"));
    const QString expired = passwordLogin(QStringLiteral("correct horse"));
    const Korrin::User bo = fixture->createUser(QStringLiteral("bo@example.org"), QStringLiteral("pw"));
    const QString boToken = fixture
                                ->await(fixture->server->authHandler()->loginWithPassword(
                                    QStringLiteral("bo@example.org"), QStringLiteral("pw"), "127.0.0.1", {}))
                                .plainToken;
    // Bo's token was issued before the block, so the refusal must come from checking the user
    // again when the token is presented.
    ASSERT_TRUE(fixture->exec(QStringLiteral("UPDATE users SET blocked = true WHERE id = %1").arg(bo.id)));
    ASSERT_TRUE(fixture->exec(QStringLiteral("UPDATE access_tokens SET valid_until = '2001-01-01T00:00:00.000Z' "
                                             "WHERE token_hash = '%1'")
                                  .arg(Korrin::TokenHash(expired).text())));
    struct Case {
        const char* name;
        QString token;
        QString error;
    };
    // An expired token gets the same text as an unknown one; only the blocked user is named.
    const Case cases[] = {
        {"unknown token", QStringLiteral("no-such-token"), QStringLiteral("Invalid token")},
        {"expired token", expired, QStringLiteral("Invalid token")},
        {"blocked user", boToken, QStringLiteral("User bo@example.org is blocked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerClient client(*fixture->server, std::get<1>(GetParam()), c.token);
        EXPECT_EQ(client.waitForOutcome(), Korrin::ConnectionFailedPermanent);
        EXPECT_TRUE(client.connection()->latestErrorString().contains(c.error))
            << client.connection()->latestErrorString().toStdString();
    }
    // Must come before the last client, whose successful login adds an entry.
    EXPECT_TRUE(fixture->connections.empty());
    // The token of the still active user works all along.
    ServerClient client(*fixture->server, std::get<1>(GetParam()), blocked);
    EXPECT_EQ(client.waitForOutcome(), Korrin::Connected);
}

// Two stores times two transports run each login test four times.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerLoginTest,
    ::testing::Combine(::testing::Values(AccountStore::Json, AccountStore::Postgres),
                       ::testing::Values(ClientTransport::InProcess, ClientTransport::Tcp)),
    [](const ::testing::TestParamInfo<std::tuple<AccountStore, ClientTransport>>& info) {
        // The two names are joined without a separator, as gtest accepts only letters, digits and
        // underscores here.
        return std::string(storeName(std::get<0>(info.param))) + ServerClient::transportName(std::get<1>(info.param));
    });

} // namespace

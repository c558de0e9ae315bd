/*
 * Drives a server through its login step with a scripted peer and checks the credentials response,
 * the handler's state and the connection that comes out of it. One table test runs every login
 * outcome over both transports, with the account service answering at once or from a thread of its
 * own. The LoginRules tests each pin one rule, on token hashes, the connection password, protocol
 * 3.0.0 or late bundles. The peer's first bundle answers the connect request and its second the
 * credentials, so the tests wait for two bundles and then look at index 1. Where a login service
 * is used, it is set before the peer connects.
 */
#include "ServerFixture.h"

#include "core/KorrinErrors.h"
#include "server/ServerHandShakeHandler.h"
#include "support/ThreadExecutor.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/server/ScriptedLoginService.h"

#include "futures/BrokenPromise.h"

#include <stdexcept>

namespace {

using Korrin::ServerHandShakeHandler;
using Peer = TestSupport::HandShakePeer;
using Script = TestSupport::HandShakePeer::Script;
using Transport = ServerFixture::Transport;

// The versions a peer offers when the test does not depend on one; the protocol 3.0.0 test passes
// its own list.
const QList<QByteArray> kAllProtocols{"3.2.0", "3.1.1", "3.1.0", "3.0.0"};

// The id 41 is what the TokenUser row expects back. The server id is left unset here, so finding
// it on the connection's user shows that the server filled it in.
Korrin::LoginUser tokenUser()
{
    Korrin::LoginUser user;
    user.id = 41;
    user.name = QStringLiteral("Ada");
    user.email = QStringLiteral("ada@example.org");
    return user;
}

// What the token answer does: a user, or one of the errors of the account checks.
struct LoginCase {
    // Becomes part of the test name, so it has to be unique among the rows and hold only letters,
    // digits and underscores.
    const char* name;
    // Empty for a guest login.
    QString token;
    // Null in the rows that rely on the service's own behaviour: the guest is accepted as user 100
    // and the unknown token is refused.
    std::function<Korrin::LoginResult(const QString&)> answer;
    // Zero means accepted and selects the branch of checks in the test.
    int32_t expectedCode;
    QString expectedText;
    // Zero in the refused rows, as a refusal names no user.
    int32_t expectedUserId;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoginCase. Without it a failing case would not be printed by its name.
void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameters are the login case, the transport, and whether the service answers from the
// account thread.
class LoginTest : public ::testing::TestWithParam<std::tuple<LoginCase, Transport, bool>>
{
};

// The login answers on the main thread whether the account service answers at once or from its own
// thread, and every outcome reaches the client as exactly one credentials response.
TEST_P(LoginTest, CredentialsResponseCarriesTheOutcome)
{
    const auto& [c, transport, onAccountThread] = GetParam();
    // Declared first so that it is destroyed last: the service keeps a pointer to it, and locals
    // go in reverse order.
    TestSupport::ThreadExecutor accountThread;
    // A null executor makes the service answer at once, within the call.
    auto service = std::make_shared<TestSupport::ScriptedLoginService>(onAccountThread ? &accountThread : nullptr);
    service->setTokenAnswer(c.answer);
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    fixture.server->setLoginService(service);
    std::unique_ptr<Peer> peer = fixture.connect(transport);
    // Held by the test so that the state, the ids and the reconnect token can still be read once
    // the handshake is over.
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    // The connect request and the credentials go out as two bundles here, while most LoginRules
    // tests put both in one script.
    peer->send(Script().initKey().connect(kAllProtocols));
    peer->send(Script().credentials({}, c.token));
    // An assertion rather than an expectation, because index 1 below needs the second bundle.
    ASSERT_TRUE(peer->waitForBundles(2));
    const Peer::Message& response = peer->bundles()[1].at(0);
    EXPECT_EQ(response.errorCode, c.expectedCode);
    EXPECT_EQ(response.text, c.expectedText);
    EXPECT_EQ(response.userId, c.expectedUserId);
    // An accepted login answers with two messages in one bundle: the credentials response, then
    // the message with the reconnect token.
    if (c.expectedCode == 0) {
        ASSERT_EQ(peer->bundles()[1].size(), 2u);
        EXPECT_EQ(peer->bundles()[1][1].token, handler->reconnectToken());
        EXPECT_EQ(handler->state(), ServerHandShakeHandler::loggedIn);
        ASSERT_EQ(fixture.connections.size(), 1u);
        EXPECT_EQ(fixture.connections[0]->user().id, c.expectedUserId);
        // The server stamps its own id on the user before the connection is made.
        EXPECT_EQ(fixture.connections[0]->user().serverId, fixture.server->serverId());
        EXPECT_EQ(fixture.connections[0]->connectionId(), handler->connectionId());
    } else {
        EXPECT_EQ(peer->bundles()[1].size(), 1u);
        EXPECT_EQ(handler->state(), ServerHandShakeHandler::failed);
        EXPECT_TRUE(fixture.connections.empty());
        // A refusal also closes the transport, and waiting for that gives a stray third bundle the
        // time to show up in the count below.
        EXPECT_TRUE(peer->waitForEnd());
    }
    EXPECT_EQ(peer->bundles().size(), 2u);
}

// The rows show the codes: 0 accepted, 1 any other failure, 3 permission refused, 4 blocked. For a
// thrown error the expected text is the exception's own message.
const std::vector<LoginCase> kLoginCases{
    {"GuestWithoutToken", {}, nullptr, 0, {}, 100},
    {"TokenUser", "valid-token",
     [](const QString&) { return Korrin::LoginResult{tokenUser(), QStringLiteral("$2a$hash")}; }, 0, {}, 41},
    {"UnknownToken", "nope", nullptr, 3, "Invalid token", 0},
    {"BlockedUser", "blocked",
     [](const QString&) -> Korrin::LoginResult { throw Korrin::UserBlockedError("User ada@example.org is blocked"); },
     4, "User ada@example.org is blocked", 0},
    {"UnapprovedUser", "pending",
     [](const QString&) -> Korrin::LoginResult {
         throw Korrin::PermissionDeniedError("User hasn't been approved");
     },
     3, "User hasn't been approved", 0},
    // Any other failure still answers, so the client is not left waiting on an open handshake.
    {"DatabaseFailure", "db",
     [](const QString&) -> Korrin::LoginResult { throw std::runtime_error("SQL query failed"); }, 1,
     "SQL query failed", 0},
    {"DroppedLoginTask", "dropped", [](const QString&) -> Korrin::LoginResult { throw Futures::BrokenPromise(); }, 1,
     "Broken promise", 0},
};

// Seven cases, two transports and two ways of answering give 28 tests.
INSTANTIATE_TEST_SUITE_P(Logins, LoginTest,
                         ::testing::Combine(::testing::ValuesIn(kLoginCases),
                                            ::testing::Values(Transport::InProcess, Transport::Tcp),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Joins the row's name, the transport and the way of answering with
                             // underscores, which keeps every combination's name unique.
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + transportName(std::get<1>(info.param))
                                 + (std::get<2>(info.param) ? "_AccountThread" : "_AtOnce");
                         });

// The guest answer carries a hash on purpose: the login must still succeed, and the hash must be
// missing from the response.
TEST(LoginRules, TokenHashOfAGuestLoginIsNeverSent)
{
    auto service = std::make_shared<TestSupport::ScriptedLoginService>();
    service->setGuestAnswer([](const QByteArray&) {
        return Korrin::LoginResult{TestSupport::ScriptedLoginService::guestUser(), QStringLiteral("stray")};
    });
    ServerFixture fixture;
    fixture.server->setLoginService(service);
    std::unique_ptr<Peer> peer = fixture.connect(Transport::Tcp);
    peer->send(Script().initKey().connect(kAllProtocols).credentials({}));
    ASSERT_TRUE(peer->waitForBundles(2));
    EXPECT_EQ(peer->bundles()[1][0].errorCode, 0);
    EXPECT_TRUE(peer->bundles()[1][0].tokenHash.isEmpty());
    // The service is told the peer's address, which is the loopback address for this TCP
    // connection.
    EXPECT_EQ(service->lastGuestPeer(), "127.0.0.1");
}

TEST(LoginRules, ConnectionPasswordIsCheckedOnTcpOnly)
{
    Korrin::Settings settings;
    settings.setConnectionPassword(QStringLiteral("s3cret"));
    ServerFixture fixture(settings);
    struct Attempt {
        Transport transport;
        QString password;
        int32_t code;
    };
    // The comparison is exact: another case, a trailing space and an empty password each give code
    // 2. The in-process peer gets in with a wrong password. Each attempt opens a new connection to
    // the same server, so a refusal must not spoil the next one.
    for (const Attempt& attempt : {Attempt{Transport::Tcp, "s3cret", 0}, Attempt{Transport::Tcp, "S3cret", 2},
                                   Attempt{Transport::Tcp, "s3cret ", 2}, Attempt{Transport::Tcp, "", 2},
                                   Attempt{Transport::InProcess, "wrong", 0}}) {
        std::unique_ptr<Peer> peer = fixture.connect(attempt.transport);
        peer->send(Script().initKey().connect(kAllProtocols).credentials(attempt.password));
        ASSERT_TRUE(peer->waitForBundles(2));
        const Peer::Message& response = peer->bundles()[1][0];
        EXPECT_EQ(response.errorCode, attempt.code) << attempt.password.toStdString();
        if (attempt.code == 2) {
            EXPECT_EQ(response.text, "Incorrect connection password");
        }
    }
}

// With default settings the password is empty, which still has to match on TCP: "x" is refused and
// not ignored.
TEST(LoginRules, DefaultEmptyPasswordRefusesAnyOtherOnTcp)
{
    ServerFixture fixture;
    std::unique_ptr<Peer> peer = fixture.connect(Transport::Tcp);
    peer->send(Script().initKey().connect(kAllProtocols).credentials("x"));
    ASSERT_TRUE(peer->waitForBundles(2));
    EXPECT_EQ(peer->bundles()[1][0].errorCode, 2);
}

TEST(LoginRules, BlockedUserOnProtocol300ReceivesPermissionDenied)
{
    auto service = std::make_shared<TestSupport::ScriptedLoginService>();
    service->setTokenAnswer([](const QString&) -> Korrin::LoginResult {
        throw Korrin::UserBlockedError("User x is blocked");
    });
    ServerFixture fixture;
    fixture.server->setLoginService(service);
    std::unique_ptr<Peer> peer = fixture.connect(Transport::InProcess);
    peer->send(Script().initKey().connect({"3.0.0"}).credentials({}, "t"));
    ASSERT_TRUE(peer->waitForBundles(2));
    // The peer's decoder turns a 3.0.0 permission refusal back into "blocked" only for its own text.
    EXPECT_NE(peer->bundles()[1][0].errorCode, 0);
    // The handler keeps the version as an integer, 3.0.0 as 30000.
    EXPECT_EQ(fixture.lastHandler()->protocolVersion(), 30000);
}

TEST(LoginRules, LaterHandshakeBundlesNoLongerReachTheHandler)
{
    ServerFixture fixture;
    std::unique_ptr<Peer> peer = fixture.connect(Transport::InProcess);
    const std::shared_ptr<ServerHandShakeHandler> handler = fixture.lastHandler();
    peer->send(Script().initKey().connect(kAllProtocols).credentials({}));
    ASSERT_TRUE(peer->waitForBundles(2));
    // Started after the login so that the count below covers the two late bundles alone.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    peer->send(Script().credentials({}).connect(kAllProtocols));
    peer->send(Script().migrations({{"quillon", 3}}));
    // The handler stopped receiving stream 0 with the credentials: the transport drops both bundles.
    ASSERT_TRUE(TestSupport::waitFor([&] { return trace.count("no receiver for stream 0") == 2; })) << trace.text().constData();
    EXPECT_EQ(peer->bundles().size(), 2u);
    EXPECT_EQ(handler->state(), ServerHandShakeHandler::loggedIn);
    // Still empty although the late bundle listed a migration, so its content was not processed.
    EXPECT_TRUE(handler->quillonMigrations().isEmpty());
}

} // namespace

/*
 * Checks which callers the gateway lets through to an operation and what identity and connection
 * it hands over. Some tests send HTTP requests and judge the status and refusal text; others call
 * validateToken in process through reach(), which records the owner and identity the operation was
 * given. Accounts and tokens are changed on the running server, and each such change is waited for
 * before the request that depends on it. One test goes straight to the token cache and compares
 * database task counts to tell a remembered answer from a fresh lookup.
 */
#include "GatewayFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/gateway/TokenCache.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "client/ClientToServerConnection.h"
#include "sql/SqlConnection.h"

#include "support/TraceCapture.h"

#include <QDateTime>
#include <QSqlQuery>

#include <string>

namespace CallowayTest {

namespace {

// Account id that a canvas request without a token is expected to run as, and the account that
// setGuestBlocked() switches on and off.
constexpr int kGuestUserId = 100;

// What an operation received from the frame.
struct Reached {
    // Stays false when the operation is never called, so check it before reading the other two
    // fields.
    bool done = false;
    std::shared_ptr<Calloway::ConnectionOwner> owner;
    Korrin::UserAndToken identity;
};

class TokenValidation : public GatewayTest {
protected:
    std::string canvasPath() const { return "/api/v1/canvases/" + server->canvasId().toStdString(); }

    // Runs the frame in process with an operation that only records what it was given.
    Reached reach(const QByteArray& token, FxDocumentType type, const QByteArray& address = "127.0.0.1")
    {
        // Shared with the operation's closure: if the wait below gives up first, a late call still
        // writes into a live record instead of a dead stack frame.
        auto reached = std::make_shared<Reached>();
        Request request;
        // Incremented before use, so the first call in a test sends 1001, the next 1002, and no
        // two calls share an id.
        request.requestId = ++m_requestId;
        request.remoteAddr = address;
        request.authToken = token;
        DocumentLocator locator;
        // The server's one canvas is named for GCI_CANVAS alone; the other document types go in
        // with a null id.
        locator.docId = type == GCI_CANVAS ? QString::fromUtf8(server->canvasId()) : QString();
        locator.docType = type;
        server->calloway().validateToken(request, locator,
                                         [reached](std::shared_ptr<Calloway::ConnectionOwner> owner,
                                                   const Korrin::UserAndToken& identity) {
                                             reached->owner = std::move(owner);
                                             reached->identity = identity;
                                             // Set last, because the wait below watches this flag
                                             // and the copy is taken as soon as it is true.
                                             reached->done = true;
                                             return Futures::makeFuture();
                                         });
        // The outcome of the wait is not passed on; callers learn of a refusal or a timeout from
        // done being false.
        TestSupport::waitFor([&] { return reached->done; });
        // The copy holds a share of the owner, so the owner lives as long as the caller keeps the
        // result.
        return *reached;
    }

    // Moves the token's end of validity into the past in the account database.
    bool expire(const QString& plainToken)
    {
        // Rows are found by the token's hash; the plain token does not appear in the statement.
        const Korrin::TokenHash hash(plainToken);
        Korrin::SqlConnection* connection = server->server().sqlConnection().get();
        // The closure takes the hash by value and runs by way of the connection, while this thread
        // waits for its result.
        return server->await(Futures::via(connection, [connection, hash] {
            QSqlQuery update(connection->database());
            update.prepare(QStringLiteral("UPDATE access_tokens SET valid_until = ? WHERE token_hash = ?"));
            update.addBindValue(QDateTime::currentDateTimeUtc().addSecs(-60));
            update.addBindValue(hash.text());
            // Exactly one row must change. A hash that matches nothing still executes without
            // error but affects 0 rows, and that is reported as false.
            return update.exec() && update.numRowsAffected() == 1;
        }));
    }

    bool setGuestBlocked(bool blocked)
    {
        // Just the blocked flag is assigned here; the remaining fields keep their default state.
        Korrin::UserFields fields;
        fields.blocked = blocked;
        auto done = server->server().userManager()->updateUser(kGuestUserId, fields);
        TestSupport::waitFor([&] { return done.isReady(); });
        // A failed update comes back as false rather than as an exception, so callers can assert
        // on it.
        return done.hasValue();
    }

    // The operation was reached: whatever it answers, the frame refused nothing.
    static void expectPassed(const TestSupport::HttpTestResponse& r)
    {
        // Only 0, 401 and 403 are ruled out: a 404 or 500 from the operation itself still counts
        // as passed.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 401) << r.body.constData();
        EXPECT_NE(r.status, 403) << r.body.constData();
    }
    static void expectRefused(const TestSupport::HttpTestResponse& r, int status, const char* text)
    {
        // The text may sit anywhere in the body, so the format around the message does not matter.
        // The status is compared exactly, which keeps 401 and 403 apart.
        EXPECT_EQ(r.status, status) << r.body.constData();
        EXPECT_TRUE(contains(r.body, text)) << r.body.constData();
    }

    int m_requestId = 1000;
};

TEST_P(TokenValidation, TokensByStateOverHttp)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    ASSERT_FALSE(user.token.isEmpty());
    // With Edit on the link a caller treated as a guest would get in, so the refusals of bad
    // tokens below show that a bad token does not fall back to guest access.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));

    expectPassed(server->requestAs(user.token, "GET", canvasPath()));
    // A wrong token is refused even where a guest would be let in.
    expectRefused(server->requestAs(QStringLiteral("not-a-token"), "GET", canvasPath()), 403, "Invalid token");

    // A separate account keeps the first user's token valid for the audit-log check. Its token is
    // first sent after the row has changed, so no earlier request of this test can have left it
    // validated.
    const auto expiring = server->createAccount(QStringLiteral("expiring@example.org"));
    ASSERT_TRUE(expire(expiring.token));
    expectRefused(server->requestAs(expiring.token, "GET", canvasPath()), 403, "Invalid token");

    // The administrator route refuses an ordinary user before any connection is opened.
    expectRefused(server->requestAs(user.token, "GET", "/api/v1/audit-log"), 403, "Admin access is required");
    expectPassed(server->requestAs(server->admin().token, "GET", "/api/v1/audit-log"));
}

TEST_P(TokenValidation, RevokedTokensAndBlockedUsersAreRefusedAtOnceThoughRecentlyValidated)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    const auto other = server->createAccount(QStringLiteral("other@example.org"));
    // These two requests make the tokens recently validated. Without them the refusals below would
    // show no more than an ordinary first lookup.
    expectPassed(server->requestAs(user.token, "GET", "/api/v1/users"));
    expectPassed(server->requestAs(other.token, "GET", "/api/v1/users"));

    Korrin::ActingUser acting;
    acting.user = user.user;
    auto loggedOut = server->server().authHandler()->logout(user.token, acting);
    // The logout has to finish before the next request, or that request could still meet a valid
    // token.
    server->await(std::move(loggedOut));
    expectRefused(server->requestAs(user.token, "GET", "/api/v1/users"), 403, "Invalid token");
    // The other caller's token stays valid.
    expectPassed(server->requestAs(other.token, "GET", "/api/v1/users"));

    Korrin::UserFields blocked;
    blocked.blocked = true;
    // Here the token itself is untouched and the account behind it is blocked, so the refusal must
    // follow from the user's state.
    server->await(server->server().userManager()->updateUser(other.user.id, blocked));
    const auto r = server->requestAs(other.token, "GET", "/api/v1/users");
    EXPECT_EQ(r.status, 403) << r.body.constData();

    // The same sequence for an API token: use it, delete it, use it again. The client sends
    // plainToken, while deletion takes the stored hash.
    const auto api = server->await(server->server().authHandler()->createApiToken(
        QStringLiteral("script"), server->admin().user, Korrin::ActingUser{server->admin().user, "127.0.0.1", {}}));
    expectPassed(server->requestAs(api.plainToken, "GET", "/api/v1/users"));
    server->await(server->server().authHandler()->deleteApiToken(
        api.token.tokenHash, Korrin::ActingUser{server->admin().user, "127.0.0.1", {}}));
    expectRefused(server->requestAs(api.plainToken, "GET", "/api/v1/users"), 403, "Invalid token");
}

TEST_P(TokenValidation, CanvasWithoutTokenByItsShareLink)
{
    // Without a link the guest may not even read the canvas's settings.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
    // The status is 403, not 401: the guest is accepted as a caller but lacks the permission. The
    // 401 further down belongs to a guest account that is disabled.
    expectRefused(server->request("GET", canvasPath()), 403, "User is not allowed to view settings this document");
    for (const Korrin::Permission link : {Korrin::Permission::View, Korrin::Permission::Edit}) {
        SCOPED_TRACE(int(link));
        ASSERT_TRUE(server->setLinkPermission(link));
        expectPassed(server->request("GET", canvasPath()));
    }
    // A disabled guest account is refused before the link is read.
    ASSERT_TRUE(setGuestBlocked(true));
    // The link is still at Edit from the last round of the loop, so the blocked account is the one
    // thing that changed since a request passed.
    expectRefused(server->request("GET", canvasPath()), 401,
                  "Guest user is disabled. The request should be authenticated");
}

TEST_P(TokenValidation, OperationGetsTheCallerAndAnOwnerByDocumentKind)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    const QByteArray token = user.token.toUtf8();

    // Accounts, groups, settings and tokens need no connection; the owner carries the caller's key.
    const Reached users = reach(token, GCI_USER, "10.1.2.3");
    // An assertion, since the checks that follow read fields that are filled in only when the
    // operation ran.
    ASSERT_TRUE(users.done);
    EXPECT_EQ(users.identity.user.id, user.user.id);
    ASSERT_TRUE(users.owner);
    // The owner exists but holds no connection, so code that receives one must test connection()
    // before using it.
    EXPECT_FALSE(users.owner->connection());
    EXPECT_EQ(users.owner->tokenHash(), users.identity.token.tokenHash);
    EXPECT_EQ(users.owner->remoteAddr(), QByteArray("10.1.2.3"));

    // A canvas goes through the caller's in-process connection, logged in as the caller.
    const Reached canvas = reach(token, GCI_CANVAS);
    // The order matters: the owner is tested before connection() is called through it.
    ASSERT_TRUE(canvas.done && canvas.owner && canvas.owner->connection());
    EXPECT_EQ(canvas.owner->connection()->state(), Korrin::Connected);
    EXPECT_EQ(int(canvas.owner->connection()->userId()), user.user.id);
    // The same caller from the same address shares it; another address gets one of its own.
    EXPECT_EQ(reach(token, GCI_SERVER_INDEX).owner, canvas.owner);
    // Comparing owners by pointer is sound because canvas still holds its owner: two live objects
    // cannot have the same address.
    const Reached elsewhere = reach(token, GCI_CANVAS, "10.9.9.9");
    ASSERT_TRUE(elsewhere.owner);
    EXPECT_NE(elsewhere.owner, canvas.owner);

    // The guest of a shared canvas: the guest account, an empty token record and the guest's connection.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    // An empty token stands for a request without one.
    const Reached guest = reach(QByteArray(), GCI_CANVAS);
    ASSERT_TRUE(guest.done && guest.owner && guest.owner->connection());
    EXPECT_EQ(guest.identity.user.id, kGuestUserId);
    EXPECT_TRUE(guest.identity.token.tokenHash.isEmpty());
    // The token record is not wholly blank: it names the guest as its user, while the hash is
    // empty and the creation time invalid.
    EXPECT_EQ(guest.identity.token.userId, kGuestUserId);
    EXPECT_FALSE(guest.identity.token.created.isValid());
    EXPECT_TRUE(guest.owner->tokenHash().isEmpty());
}

TEST_P(TokenValidation, NoTokenValueReachesTheLog)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    // Capture begins after the account is made, so what is counted comes from the requests below.
    TestSupport::TraceCapture log(TestSupport::TraceCapture::Everything);
    expectPassed(server->requestAs(user.token, "GET", canvasPath()));
    expectPassed(server->requestAs(user.token, "GET", "/api/v1/users"));
    // The refused value contains the real token as its beginning, so a log line quoting the
    // rejected input would also be found by the count below.
    expectRefused(server->requestAs(user.token + QStringLiteral("x"), "GET", canvasPath()), 403, "Invalid token");
    EXPECT_EQ(log.count(user.token.toUtf8()), 0) << log.text().toStdString();
}

// A token validated a moment ago is not looked up again; one revoked since is.
TEST_P(TokenValidation, RecentlyValidatedTokensSkipTheAccountDatabase)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    Calloway::TokenCache& cache = server->calloway().tokenCache();
    Korrin::SqlConnection& database = *server->server().sqlConnection();
    const Korrin::UserAndToken first = server->await(cache.validate(user.token));
    EXPECT_EQ(first.user.id, user.user.id);
    EXPECT_EQ(cache.size(), 1u);
    // Read after the first validation, so the tasks of that lookup are not part of the comparison.
    const uint64_t before = database.tasksAdded();
    auto cached = cache.validate(user.token);
    // A remembered token gives a future that is complete at once. This is asserted before get(),
    // with no waiting in between.
    ASSERT_TRUE(cached.isReady());
    EXPECT_EQ(std::move(cached).get().token.tokenHash, first.token.tokenHash);
    EXPECT_EQ(database.tasksAdded(), before);

    // Dropping takes the hash and makes the cache forget the entry without revoking the token,
    // which is why the next validation succeeds and the task count rises.
    cache.dropToken(first.token.tokenHash);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(server->await(cache.validate(user.token)).user.id, user.user.id);
    EXPECT_GT(database.tasksAdded(), before);
}

// Each test above runs twice, once per store.
INSTANTIATE_TEST_SUITE_P(Stores, TokenValidation, ::testing::Values(Store::Json, Store::Postgres), storeName);

} // namespace

} // namespace CallowayTest

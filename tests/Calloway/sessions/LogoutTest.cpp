#include "SessionFixture.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"

#include <mutex>
#include <vector>

namespace SessionTest {
namespace {

using Logout = SessionTest;

HttpTestResponse logout(TestSupport::CallowayTestServer& server, const QString& caller, const QByteArray& body)
{
    return server.requestAs(caller, "POST", "/api/v1/users/logout", body);
}

TEST_P(Logout, RevokesTheCallersOwnTokenOrTheNamedOne)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    const QString second = tokenOf(R"({"email": "ada@example.org", "password": "correct horse"})");
    const QString third = tokenOf(R"({"email": "ada@example.org", "password": "correct horse"})");
    ASSERT_FALSE(second.isEmpty());

    // A named token is revoked, not the caller's.
    HttpTestResponse r = logout(*server, ada.token, R"({"token": ")" + second.toUtf8() + R"("})");
    EXPECT_EQ(r.status, 200) << r.body.constData();
    EXPECT_EQ(ownerOf(second), 0);
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);

    // A token that is not stored: OK, and nothing changes.
    r = logout(*server, ada.token, R"({"token": "never-issued"})");
    EXPECT_EQ(r.status, 200) << r.body.constData();
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);
    EXPECT_EQ(ownerOf(third), ada.user.id);

    // An empty token is refused and revokes nothing.
    r = logout(*server, ada.token, R"({"token": ""})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(message(r), QStringLiteral("Empty token"));
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);

    // Bodies that do not decode.
    for (const QByteArray& body : {QByteArray("[1]"), QByteArray("token=x")}) {
        r = logout(*server, ada.token, body);
        EXPECT_EQ(r.status, 400) << body.constData();
        EXPECT_EQ(message(r), QStringLiteral("Invalid JSON")) << body.constData();
    }
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);

    // Other keys are ignored: the caller's own token goes, and with it the caller's right to log out.
    r = logout(*server, third, R"({"other": 1})");
    EXPECT_EQ(r.status, 200) << r.body.constData();
    EXPECT_EQ(ownerOf(third), 0);
    r = logout(*server, ada.token, {});
    EXPECT_EQ(r.status, 200) << r.body.constData();
    EXPECT_EQ(ownerOf(ada.token), 0);
    r = logout(*server, ada.token, {});
    EXPECT_EQ(r.status, 403) << r.body.constData();
    EXPECT_EQ(message(r), QStringLiteral("Invalid token"));
    EXPECT_EQ(log.count(ada.token.toUtf8()), 0) << log.text().constData();
}

TEST_P(Logout, ACallerWithoutAValidTokenRevokesNothing)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    const QByteArray named = R"({"token": ")" + ada.token.toUtf8() + R"("})";
    for (const QString& caller : {QString(), QStringLiteral("not-a-token")}) {
        const HttpTestResponse r = logout(*server, caller, named);
        EXPECT_NE(r.status, 200) << r.body.constData();
        EXPECT_EQ(ownerOf(ada.token), ada.user.id);
    }
    const HttpTestResponse r = logout(*server, QStringLiteral("not-a-token"), {});
    EXPECT_EQ(r.status, 403) << r.body.constData();
    EXPECT_EQ(message(r), QStringLiteral("Invalid token"));
}

TEST_P(Logout, AnApiTokenIsRevokedAndAnnouncedAsOne)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    Korrin::AuthHandler& auth = *server->server().authHandler();
    Korrin::ActingUser acting{ada.user, "127.0.0.1", {}};
    const Korrin::PlainUserToken api =
        server->await(auth.createApiToken(QStringLiteral("script"), ada.user, acting));
    std::mutex mutex;
    std::vector<std::pair<Korrin::TokenHash, Korrin::TokenFlags>> revoked;
    auto owner = std::make_shared<int>(0);
    auth.tokenDeleted.addListener(owner, [&](const Korrin::TokenHash& hash, Korrin::TokenFlags kind, int) {
        std::lock_guard<std::mutex> lock(mutex);
        revoked.emplace_back(hash, kind);
    });

    const HttpTestResponse r = logout(*server, ada.token, R"({"token": ")" + api.plainToken.toUtf8() + R"("})");
    EXPECT_EQ(r.status, 200) << r.body.constData();
    EXPECT_EQ(ownerOf(api.plainToken), 0);
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);
    TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !revoked.empty();
    });
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].first, api.token.tokenHash);
    EXPECT_TRUE(revoked[0].second.testFlag(Korrin::TokenFlag::ApiToken));
}

INSTANTIATE_TEST_SUITE_P(Sessions, Logout, ::testing::Values(Store::Json, Store::Postgres), storeName);

} // namespace
} // namespace SessionTest

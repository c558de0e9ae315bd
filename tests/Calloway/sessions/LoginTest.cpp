#include "SessionFixture.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"

namespace SessionTest {

int SessionTest::ownerOf(const QString& token)
{
    auto check = server->server().authHandler()->validateToken(token);
    TestSupport::waitFor([&] { return check.isReady(); });
    return check.hasValue() ? check.value().user.id : 0;
}

namespace {

using Login = SessionTest;

constexpr const char* kPassword = "correct horse";

TEST_P(Login, PasswordAndTokenLoginsAnswerANewTokenAndTheUser)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    struct Case {
        const char* what;
        QByteArray body;
    };
    const QByteArray token = ada.token.toUtf8();
    const Case cases[] = {
        {"password", R"({"email": "ada@example.org", "password": "correct horse"})"},
        {"password, remembered", R"({"email": "ada@example.org", "password": "correct horse", "remember": true})"},
        {"password, not remembered", R"({"remember": false, "email": "ada@example.org", "password": "correct horse"})"},
        {"address in mixed case", R"({"email": "Ada@Example.ORG", "password": "correct horse"})"},
        {"token", R"({"token": ")" + token + R"("})"},
        {"token, remembered", R"({"token": ")" + token + R"(", "remember": true})"},
    };
    for (const Case& c : cases) {
        // The request's own token, a wrong one here, plays no part in a login.
        const HttpTestResponse r =
            server->request("POST", "/api/v1/users/login", {{"Private-Token", "not-a-token"}}, c.body);
        ASSERT_EQ(r.status, 200) << c.what << ": " << r.body.constData();
        const QJsonObject reply = object(r);
        EXPECT_EQ(reply.keys(), (QStringList{QStringLiteral("token"), QStringLiteral("user")})) << c.what;
        const QString issued = reply.value(QStringLiteral("token")).toString();
        EXPECT_NE(issued, ada.token) << c.what;
        EXPECT_EQ(ownerOf(issued), ada.user.id) << c.what;
        const QJsonObject user = reply.value(QStringLiteral("user")).toObject();
        EXPECT_EQ(user.value(QStringLiteral("id")).toInt(), ada.user.id) << c.what;
        EXPECT_EQ(user.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.org")) << c.what;
        EXPECT_FALSE(user.contains(QStringLiteral("password"))) << c.what;
    }
    // The exchanged token stays valid.
    EXPECT_EQ(ownerOf(ada.token), ada.user.id);
    // Neither the password nor a token reaches the log.
    EXPECT_EQ(log.count(kPassword), 0) << log.text().constData();
    EXPECT_EQ(log.count(token), 0) << log.text().constData();
    EXPECT_GE(log.count("Calloway::login # requestId: "), 6);
}

TEST_P(Login, RefusalsAnswerOneStatusWithTheirReason)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    const auto blocked = server->createAccount(QStringLiteral("bob@example.org"));
    Korrin::UserFields block;
    block.blocked = true;
    server->await(server->server().userManager()->updateUser(blocked.user.id, block));
    const char* shape = "Login request must have either email and password or token";
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        QString text;
    };
    const Case cases[] = {
        {"empty body", "", 400, shape},
        {"empty object", "{}", 400, shape},
        {"address alone", R"({"email": "ada@example.org"})", 400, shape},
        {"password and remember", R"({"password": "x", "remember": true})", 400, shape},
        {"address and token", R"({"email": "ada@example.org", "token": "t"})", 400, shape},
        {"address, password and token", R"({"email": "a@b.c", "password": "x", "token": "t"})", 400, shape},
        {"a fourth key", R"({"email": "a@b.c", "password": "x", "remember": true, "x": 1})", 400, shape},
        {"token and another key", R"({"token": "t", "email": "a@b.c"})", 400, shape},
        {"empty address", R"({"email": "", "password": "x"})", 400, QStringLiteral("Empty email")},
        {"address as an array", R"({"email": [1], "password": "x"})", 400, QStringLiteral("Empty email")},
        {"address as an object", R"({"email": {}, "password": "x"})", 400, QStringLiteral("Empty email")},
        {"address as null", R"({"email": null, "password": ""})", 400, QStringLiteral("Empty email")},
        {"empty password", R"({"email": "ada@example.org", "password": ""})", 400, QStringLiteral("Empty password")},
        {"empty token", R"({"token": "", "remember": true})", 400, QStringLiteral("Empty token")},
        {"an array", "[1, 2]", 400, QStringLiteral("Invalid JSON")},
        {"not JSON", "email=ada", 400, QStringLiteral("Invalid JSON")},
        {"unknown address", R"({"email": "nobody@example.org", "password": "x"})", 401,
         QStringLiteral("Invalid username or password.")},
        {"wrong password", R"({"email": "ada@example.org", "password": "wrong"})", 401,
         QStringLiteral("Invalid username or password")},
        {"blocked account", R"({"email": "bob@example.org", "password": "correct horse"})", 401, QString()},
        {"unknown token", R"({"token": "not-a-token"})", 500, QStringLiteral("Invalid token")},
        {"token of a blocked account", R"({"token": ")" + blocked.token.toUtf8() + R"("})", 500, QString()},
    };
    for (const Case& c : cases) {
        const HttpTestResponse r = server->request("POST", "/api/v1/users/login", {}, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.constData();
        if (!c.text.isNull())
            EXPECT_EQ(message(r), c.text) << c.what;
        else
            EXPECT_FALSE(message(r).isEmpty()) << c.what;
        EXPECT_FALSE(object(r).contains(QStringLiteral("token"))) << c.what;
    }
    EXPECT_EQ(log.count("correct horse"), 0) << log.text().constData();
}

INSTANTIATE_TEST_SUITE_P(Sessions, Login, ::testing::Values(Store::Json, Store::Postgres), storeName);

} // namespace
} // namespace SessionTest

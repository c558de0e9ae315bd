#include "AccountModelsFixture.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"

namespace AccountModelsTest {

namespace {

QJsonObject deleted(const QString& hash)
{
    return QJsonObject{{"id", hash}, {"state", "deleted"}};
}

// A token's object without its creation time, which the listing reads back from the store; every
// object must carry one.
QJsonValue withoutTime(const QJsonValue& value)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& v : value.toArray())
            array.append(withoutTime(v));
        return array;
    }
    QJsonObject object = value.toObject();
    if (object.contains("created_at")) {
        EXPECT_FALSE(object.value("created_at").toString().isEmpty());
        object.remove("created_at");
    }
    return object;
}

} // namespace

class ApiTokensTest : public AccountModelsTest {
protected:
    std::string tokens(const Account& owner) const { return "/users/" + std::to_string(owner.user.id) + "/access-tokens"; }
    QJsonObject createToken(const Account& who, const Account& owner, const char* description)
    {
        const HttpTestResponse r = as(who, "POST", tokens(owner), QByteArray("{\"description\":\"") + description + "\"}");
        EXPECT_EQ(200, r.status) << r.body.constData();
        return parse(r.body).toObject();
    }
};

TEST_F(ApiTokensTest, ACreatedTokenCarriesItsPlainTokenOnceAndLoginTokensAreNeverListed)
{
    const QJsonObject created = createToken(alice, alice, "ci");
    EXPECT_EQ(QStringList({"created_at", "description", "id", "plain_token"}), created.keys());
    EXPECT_EQ("ci", created.value("description").toString());
    EXPECT_FALSE(created.value("created_at").toString().isEmpty());
    const QString hash = created.value("id").toString();

    // The plain token works as a token of Alice's.
    const Account byToken{alice.user, created.value("plain_token").toString()};
    HttpTestResponse r = as(byToken, "GET", tokens(alice));
    ASSERT_EQ(200, r.status) << r.body.constData();
    // Alice's login token is not listed, and the listing has no plain token.
    QJsonObject listed = created;
    listed.remove("plain_token");
    EXPECT_EQ(withoutTime(QJsonArray{listed}), withoutTime(parse(r.body)));
    r = as(alice, "GET", tokens(alice) + "/" + hash.toStdString());
    EXPECT_EQ(withoutTime(listed), withoutTime(parse(r.body)));

    // An administrator reads and makes anyone's tokens; a number is taken as its text.
    EXPECT_EQ(200, as(admin(), "GET", tokens(alice)).status);
    r = as(admin(), "POST", tokens(alice), R"({"description":7})");
    EXPECT_EQ("7", parse(r.body).toObject().value("description").toString());
    r = as(alice, "PATCH", tokens(alice) + "/" + hash.toStdString(), R"({"description":" "})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    EXPECT_EQ(" ", parse(r.body).toObject().value("description").toString());
    EXPECT_FALSE(parse(r.body).toObject().contains("plain_token"));
    r = as(alice, "DELETE", tokens(alice) + "/" + hash.toStdString());
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(r.body.trimmed().isEmpty()) << r.body.constData();
}

TEST_F(ApiTokensTest, TokenRequestsAnswerByTheirFailureTables)
{
    const QString hash = createToken(alice, alice, "ci").value("id").toString();
    const std::string own = "/users/{u}/access-tokens";
    const std::string one = own + "/" + hash.toStdString();
    runCases(
        {
            {"alice", "POST", own, "{}", 400, "Description is missing"},
            {"alice", "POST", own, R"({"description":""})", 400, "Description can't be empty"},
            {"alice", "PATCH", one, "{}", 400, "Description is missing"},
            {"bob", "POST", own, R"({"description":"x"})", 403, "Not allowed"},
            {"bob", "GET", own, "", 403, "Not allowed"},
            {"bob", "GET", one, "", 403, "Not allowed"},
            {"bob", "PATCH", one, R"({"description":"x"})", 403, "Not allowed"},
            {"bob", "DELETE", one, "", 403, "Not allowed"},
            {"alice", "GET", own + "/nosuchtoken", "", 404, "Token nosuchtoken not found"},
            {"alice", "GET", own + "/" + hash.toLower().toStdString(), "", 404, nullptr},
            {"alice", "PATCH", own + "/nosuchtoken", R"({"description":"x"})", 500, "Invalid token"},
            {"alice", "DELETE", own + "/nosuchtoken", "", 500, "Invalid token"},
            // The login token of Alice is no API token.
            {"admin", "DELETE", own + "/" + Korrin::TokenHash(alice.token).text().toStdString(), "", 500,
             "Invalid token"},
            {"admin", "POST", "/users/1/access-tokens", R"({"description":"x"})", 403, "This user can't have API tokens"},
            {"admin", "GET", "/users/abc/access-tokens", "", 400, "User ID abc is not an integer"},
        },
        0);
}

TEST_F(ApiTokensTest, TokenStreamsSeeCreationRenameAndDeletionOnce)
{
    auto aliceList = subscribe(alice, tokens(alice));
    auto adminList = subscribe(admin(), tokens(alice));
    auto bobOwn = subscribe(bob, tokens(bob));
    EXPECT_EQ(QJsonValue(QJsonArray()), waitForTexts(*aliceList, 1).at(0));

    QJsonObject token = createToken(alice, alice, "ci");
    token.remove("plain_token");
    const QString hash = token.value("id").toString();
    const std::string path = tokens(alice) + "/" + hash.toStdString();
    auto followed = subscribe(admin(), path);
    EXPECT_EQ(withoutTime(token), withoutTime(waitForTexts(*followed, 1).at(0)));

    ASSERT_EQ(200, as(alice, "PATCH", path, R"({"description":"build"})").status);
    ASSERT_EQ(200, as(alice, "DELETE", path).status);

    QJsonObject renamed = token;
    renamed.insert("description", "build");
    for (StreamReader* list : {aliceList.get(), adminList.get()}) {
        const auto texts = waitForTexts(*list, 4);
        ASSERT_EQ(4u, texts.size());
        EXPECT_EQ(withoutTime(QJsonArray{token}), withoutTime(texts[1]));
        EXPECT_EQ(withoutTime(QJsonArray{renamed}), withoutTime(texts[2]));
        EXPECT_EQ(QJsonValue(QJsonArray{deleted(hash)}), texts[3]);
        EXPECT_FALSE(list->ended());
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return followed->ended(); }));
    // The final status 3 ends the stream after the deleted record without a text of its own.
    const auto texts = waitForTexts(*followed, 3);
    ASSERT_EQ(3u, texts.size()) << dump(*followed);
    EXPECT_EQ(withoutTime(renamed), withoutTime(texts[1]));
    EXPECT_EQ(QJsonValue(deleted(hash)), texts[2]);
    // Events about Alice's tokens reach no stream of Bob's tokens.
    EXPECT_EQ(1u, bobOwn->count());
}

// Tokens removed together, as a forced password reset removes a user's login tokens, are each
// announced: the streams that list them and the sessions that use them learn of every one.
TEST_F(ApiTokensTest, TokensRemovedTogetherAreEachAnnounced)
{
    const QString first = createToken(alice, alice, "one").value("id").toString();
    const QString second = createToken(alice, alice, "two").value("id").toString();
    auto list = subscribe(admin(), tokens(alice));
    auto followed = subscribe(admin(), tokens(alice) + "/" + first.toStdString());
    Korrin::ActingUser acting;
    acting.user = admin().user;
    acting.ipAddress = "127.0.0.1";
    const auto auth = server->server().authHandler();
    EXPECT_EQ(2, server->await(auth->deleteTokens(alice.user.id, acting, Korrin::TokenFlag::ApiToken)));

    const auto texts = waitForTexts(*list, 3);
    ASSERT_EQ(3u, texts.size()) << dump(*list);
    QStringList expected{first, second};
    QStringList seen;
    for (const QJsonValue& text : {texts[1], texts[2]}) {
        const QJsonObject record = text.toArray().at(0).toObject();
        EXPECT_EQ(QJsonValue(deleted(record.value("id").toString())), QJsonValue(record));
        seen.append(record.value("id").toString());
    }
    expected.sort();
    seen.sort();
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(TestSupport::waitFor([&] { return followed->ended(); }));
    EXPECT_EQ(QJsonValue(deleted(first)), parse(followed->texts().back()));

    // Alice's login token, known to the back end from her last request, stops working at once.
    ASSERT_EQ(200, as(alice, "GET", "/users").status);
    EXPECT_EQ(1, server->await(auth->deleteTokens(alice.user.id, acting, Korrin::TokenFlag::ValidLoginToken)));
    EXPECT_EQ(403, as(alice, "GET", "/users").status);
}

} // namespace AccountModelsTest

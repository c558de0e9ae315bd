#include "AccountModelsFixture.h"

namespace AccountModelsTest {

namespace {

QByteArray idBody(int id)
{
    return QByteArray("{\"id\":") + QByteArray::number(id) + "}";
}

QJsonObject deleted(int id)
{
    return QJsonObject{{"id", id}, {"state", "deleted"}};
}

// The ids of the users in a list or change array, in its order.
std::vector<int> ids(const QJsonValue& array)
{
    std::vector<int> out;
    for (const QJsonValue& v : array.toArray())
        out.push_back(v.toObject().value("id").toInt());
    return out;
}

} // namespace

TEST_F(AccountModelsTest, MemberStreamsSeeEachAddAndRemoveOnceAndEndWithTheGroup)
{
    const int staff = createGroup(QStringLiteral("staff"));
    const std::string members = "/groups/" + std::to_string(staff) + "/members";
    auto first = subscribe(alice, members);
    auto second = subscribe(bob, members);
    EXPECT_EQ(QJsonValue(QJsonArray()), waitForTexts(*first, 1).at(0));

    ASSERT_EQ(200, as(admin(), "POST", members, idBody(alice.user.id)).status);
    // Adding a member again succeeds and sends nothing; a rename sends nothing either.
    ASSERT_EQ(200, as(admin(), "POST", members, idBody(alice.user.id)).status);
    ASSERT_EQ(200, as(admin(), "PATCH", "/groups/" + std::to_string(staff), R"({"name":"crew"})").status);
    ASSERT_EQ(200, as(admin(), "POST", members, idBody(bob.user.id)).status);
    ASSERT_EQ(200, as(admin(), "DELETE", members + "/" + std::to_string(alice.user.id)).status);
    // Removing a user who is no member succeeds and sends nothing.
    ASSERT_EQ(200, as(admin(), "DELETE", members + "/" + std::to_string(alice.user.id)).status);
    ASSERT_EQ(200, as(admin(), "DELETE", "/groups/" + std::to_string(staff)).status);

    for (StreamReader* stream : {first.get(), second.get()}) {
        EXPECT_TRUE(TestSupport::waitFor([&] { return stream->ended(); }));
        // The final status 3 "Group was deleted" ends the stream without a text of its own.
        const auto texts = waitForTexts(*stream, 4);
        ASSERT_EQ(4u, texts.size()) << dump(*stream);
        EXPECT_EQ(std::vector<int>{alice.user.id}, ids(texts[1]));
        EXPECT_EQ("alice@example.org", texts[1].toArray().at(0).toObject().value("email").toString());
        EXPECT_EQ(std::vector<int>{bob.user.id}, ids(texts[2]));
        EXPECT_EQ(QJsonValue(QJsonArray{deleted(alice.user.id)}), texts[3]);
    }
    // The plain listing of the group that went: the registry refuses it before any model.
    EXPECT_EQ(404, as(alice, "GET", members).status);
}

TEST_F(AccountModelsTest, MemberRequestsAnswerByTheirFailureTables)
{
    const int staff = createGroup(QStringLiteral("staff"));
    const std::string members = "/groups/{g}/members";
    const QByteArray alices = idBody(alice.user.id);
    runCases(
        {
            {"alice", "POST", members, alices.constData(), 401, "Not allowed"},
            {"admin", "POST", members, "{}", 400, "Missing id parameter"},
            {"admin", "POST", members, R"({"id":"abc"})", 400, "User id abc is not integer"},
            {"admin", "POST", members, R"({"id":1})", 401, "This user can't be added to any group"},
            {"alice", "DELETE", members + "/" + std::to_string(alice.user.id), "", 401, "Not allowed"},
            {"admin", "DELETE", members + "/x", "", 400, "User ID x is not an integer"},
            {"admin", "DELETE", members + "/1", "", 401, "This user can't be removed from any groups"},
            {"admin", "GET", "/groups/abc/members", "", 400, "Group ID abc is not an integer"},
            // Listing is open to every active user.
            {"alice", "GET", members, "", 200, nullptr},
        },
        staff);
    const HttpTestResponse r = as(bob, "GET", "/groups/" + std::to_string(staff) + "/members");
    EXPECT_EQ(QJsonValue(QJsonArray()), parse(r.body));
}

TEST_F(AccountModelsTest, AMemberStreamOpenedAfterTheModelWentIdleStartsFromTheMembersItReads)
{
    const int staff = createGroup(QStringLiteral("staff"));
    const std::string members = "/groups/" + std::to_string(staff) + "/members";
    {
        auto gone = subscribe(alice, members);
    }
    waitForNoSubscriber();
    // Alice joins while nobody follows the group; the next stream of the same model starts with her.
    ASSERT_EQ(200, as(admin(), "POST", members, idBody(alice.user.id)).status);
    auto stream = subscribe(alice, members);
    EXPECT_EQ(std::vector<int>{alice.user.id}, ids(waitForTexts(*stream, 1).at(0)));

    // Bob's joining then is the only change: Alice is not reported as new.
    ASSERT_EQ(200, as(admin(), "POST", members, idBody(bob.user.id)).status);
    ASSERT_EQ(200, as(admin(), "DELETE", members + "/" + std::to_string(bob.user.id)).status);
    const auto texts = waitForTexts(*stream, 3);
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(std::vector<int>{bob.user.id}, ids(texts[1]));
    EXPECT_EQ(QJsonValue(QJsonArray{deleted(bob.user.id)}), texts[2]);
}

} // namespace AccountModelsTest

#include "AccountModelsFixture.h"

#include "accounts/UserFields.h"
#include "accounts/UserManager.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace AccountModelsTest {

namespace {

QJsonObject deleted(int id)
{
    return QJsonObject{{"id", id}, {"state", "deleted"}};
}

} // namespace

TEST_F(AccountModelsTest, GroupRequestsAnswerByTheirFailureTables)
{
    const int staff = createGroup(QStringLiteral("staff"));
    runCases(
        {
            // Creation, change and deletion: permission refusals 401, every other failure 400.
            {"alice", "POST", "/groups", R"({"name":"other"})", 401, "Not allowed"},
            {"admin", "POST", "/groups", "{}", 400, "Missing group name"},
            {"admin", "POST", "/groups", R"({"name":"staff"})", 400, "This group name is already in use"},
            {"alice", "PATCH", "/groups/{g}", R"({"name":"n"})", 401, "Not allowed"},
            {"alice", "DELETE", "/groups/{g}", "", 401, "Not allowed"},
            {"admin", "PATCH", "/groups/12abc", R"({"name":"n"})", 400, "Group ID 12abc is not an integer"},
            {"admin", "DELETE", "/groups/99999999999", "", 400, "Group ID 99999999999 is not an integer"},
            {"admin", "PATCH", "/groups/5", R"({"name":"n"})", 401, "This group can't be modified"},
            {"admin", "DELETE", "/groups/5", "", 401, "This group can't be deleted"},
            {"admin", "PATCH", "/groups/424242", R"({"name":"n"})", 400, "Couldn't find a group with id 424242"},
            {"admin", "DELETE", "/groups/424242", "", 400, "Group not found"},
            // Reads are open to every active user.
            {"alice", "GET", "/groups", "", 200, nullptr},
            {"alice", "GET", "/groups/{g}", "", 200, nullptr},
            {"alice", "GET", "/groups/abc", "", 400, "Group ID abc is not an integer"},
            {"alice", "GET", "/groups/424242", "", 404, "Couldn't find a group with id 424242"},
        },
        staff);
}

TEST_F(AccountModelsTest, GroupChangesAnswerTheGroupAsItNowIs)
{
    const int staff = createGroup(QStringLiteral("staff"));
    HttpTestResponse r = as(admin(), "PATCH", "/groups/" + std::to_string(staff), R"({"description":"the crew"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    EXPECT_EQ(QJsonValue(QJsonObject{{"id", staff}, {"name", "staff"}, {"description", "the crew"}}), parse(r.body));

    // A number is taken as its text; an empty change answers the group unchanged.
    r = as(admin(), "PATCH", "/groups/" + std::to_string(staff), R"({"name":42})");
    EXPECT_EQ(QJsonValue(QJsonObject{{"id", staff}, {"name", "42"}, {"description", "the crew"}}), parse(r.body));
    r = as(admin(), "PATCH", "/groups/" + std::to_string(staff), "{}");
    EXPECT_EQ(QJsonValue(QJsonObject{{"id", staff}, {"name", "42"}, {"description", "the crew"}}), parse(r.body));

    r = as(alice, "GET", "/groups");
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(parse(r.body).toArray().contains(QJsonObject{{"id", staff}, {"name", "42"}, {"description", "the crew"}}))
        << r.body.constData();

    r = as(admin(), "DELETE", "/groups/" + std::to_string(staff));
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(r.body.trimmed().isEmpty()) << r.body.constData();
    EXPECT_EQ(404, as(alice, "GET", "/groups/" + std::to_string(staff)).status);
}

TEST_F(AccountModelsTest, GroupStreamsSeeEveryCreationChangeAndDeletionOnce)
{
    // Two streams of one caller (one model) and one of another caller, and a stream of one group.
    auto aliceList = subscribe(alice, "/groups");
    auto aliceList2 = subscribe(alice, "/groups");
    auto bobList = subscribe(bob, "/groups");
    const int staff = createGroup(QStringLiteral("staff"));
    auto bobGroup = subscribe(bob, "/groups/" + std::to_string(staff));
    EXPECT_EQ(QJsonValue(QJsonObject{{"id", staff}, {"name", "staff"}, {"description", ""}}),
              waitForTexts(*bobGroup, 1).at(0));

    ASSERT_EQ(200, as(admin(), "PATCH", "/groups/" + std::to_string(staff), R"({"name":"crew"})").status);
    ASSERT_EQ(200, as(admin(), "POST", "/groups/" + std::to_string(staff) + "/members",
                      QByteArray("{\"id\":") + QByteArray::number(alice.user.id) + "}")
                       .status);
    ASSERT_EQ(200, as(admin(), "DELETE", "/groups/" + std::to_string(staff)).status);

    const QJsonObject created{{"id", staff}, {"name", "staff"}, {"description", ""}};
    const QJsonObject renamed{{"id", staff}, {"name", "crew"}, {"description", ""}};
    for (StreamReader* list : {aliceList.get(), aliceList2.get(), bobList.get()}) {
        const auto texts = waitForTexts(*list, 5);
        ASSERT_EQ(5u, texts.size());
        EXPECT_TRUE(texts[0].isArray());
        EXPECT_EQ(QJsonValue(QJsonArray{created}), texts[1]);
        EXPECT_EQ(QJsonValue(QJsonArray{renamed}), texts[2]);
        EXPECT_EQ(QJsonValue(QJsonArray{renamed}), texts[3]); // the membership change
        EXPECT_EQ(QJsonValue(QJsonArray{deleted(staff)}), texts[4]);
        EXPECT_FALSE(list->ended());
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return bobGroup->ended(); }));
    // The final status 3 ends the stream after the deleted record without a text of its own.
    const auto texts = waitForTexts(*bobGroup, 4);
    ASSERT_EQ(4u, texts.size()) << dump(*bobGroup);
    EXPECT_EQ(QJsonValue(renamed), texts[1]);
    EXPECT_EQ(QJsonValue(renamed), texts[2]);
    EXPECT_EQ(QJsonValue(deleted(staff)), texts[3]);
}

TEST_F(AccountModelsTest, AGroupCreatedWhileTheListStreamOpensIsNotLost)
{
    // Groups are created on a thread of their own while streams open: every group created must be in a
    // stream's first list or come after it.
    constexpr int kGroups = 30;
    std::atomic<bool> done{false};
    const uint16_t port = server->port();
    const std::string token = admin().token.toStdString();
    std::thread creator([&] {
        TestSupport::HttpTestClient http(port);
        for (int i = 0; i < kGroups; ++i)
            http.request("POST", "/api/v1/groups", {{"Private-Token", token}},
                         QByteArray("{\"name\":\"g") + QByteArray::number(i) + "\"}");
        done = true;
    });
    std::vector<std::unique_ptr<StreamReader>> streams;
    while (!done && streams.size() < 20)
        streams.push_back(std::make_unique<StreamReader>(port, "/api/v1/groups?subscribe=true", bob.token));
    ASSERT_TRUE(TestSupport::waitFor([&] { return done.load(); }));
    creator.join();

    const HttpTestResponse all = as(admin(), "GET", "/groups");
    std::set<int> expected;
    for (const QJsonValue& g : parse(all.body).toArray())
        if (g.toObject().value("name").toString().startsWith('g'))
            expected.insert(g.toObject().value("id").toInt());
    ASSERT_EQ(size_t(kGroups), expected.size());
    for (const auto& stream : streams) {
        auto seen = [&] {
            std::set<int> ids;
            for (const QByteArray& text : stream->texts())
                for (const QJsonValue& g : parse(text).toArray())
                    ids.insert(g.toObject().value("id").toInt());
            return ids;
        };
        EXPECT_TRUE(TestSupport::waitFor([&] {
            const auto ids = seen();
            return std::includes(ids.begin(), ids.end(), expected.begin(), expected.end());
        })) << "a stream missed a group";
    }
}

TEST_F(AccountModelsTest, BlockingAUserEndsOnlyThatUsersGroupStreams)
{
    auto aliceList = subscribe(alice, "/groups");
    auto bobList = subscribe(bob, "/groups");
    Korrin::UserFields blocked;
    blocked.blocked = true;
    server->await(server->server().userManager()->updateUser(alice.user.id, blocked));
    EXPECT_TRUE(TestSupport::waitFor([&] { return aliceList->ended(); }));

    const int staff = createGroup(QStringLiteral("staff"));
    const auto texts = waitForTexts(*bobList, 2);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(QJsonValue(QJsonArray{QJsonObject{{"id", staff}, {"name", "staff"}, {"description", ""}}}), texts[1]);
    EXPECT_FALSE(bobList->ended());
}

} // namespace AccountModelsTest

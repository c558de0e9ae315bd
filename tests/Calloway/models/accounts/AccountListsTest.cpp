#include "AccountModelsFixture.h"

#include <string>
#include <vector>

namespace AccountModelsTest {

namespace {

// The account lists read by the administrator, whose models live through every change, against the same
// lists built by the models of an administrator new to the server, after each kind of change.
class AccountListsTest : public AccountModelsTest {
protected:
    std::vector<std::string> lists() const
    {
        return {"/users", "/groups", "/groups/" + std::to_string(m_group) + "/members",
                "/users/" + std::to_string(alice.user.id) + "/access-tokens"};
    }

    void expectListsAsBuiltFromScratch(const std::string& step)
    {
        SCOPED_TRACE(step);
        const Account fresh = server->createAccount(QStringLiteral("fresh%1@example.org").arg(m_fresh++), true);
        for (const std::string& list : lists()) {
            // The fresh caller's own account is in both answers: the long-lived models read after it exists.
            bool compared = false;
            for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
                const HttpTestResponse before = as(admin(), "GET", list);
                const HttpTestResponse scratch = as(fresh, "GET", list);
                const HttpTestResponse after = as(admin(), "GET", list);
                if (before.body != after.body)
                    continue;
                EXPECT_EQ(before.status, 200) << list;
                EXPECT_EQ(scratch.body, after.body) << list;
                compared = true;
            }
            EXPECT_TRUE(compared) << list << " did not hold still";
        }
    }

    int m_group = 0;
    int m_fresh = 0;
};

} // namespace

TEST_F(AccountListsTest, EveryListAnswersAsAFreshCallersModelsBuildItThroughEveryKindOfChange)
{
    m_group = createGroup(QStringLiteral("staff"));
    expectListsAsBuiltFromScratch("start");

    ASSERT_EQ(200, as(admin(), "POST", "/groups/" + std::to_string(m_group) + "/members",
                      QByteArray("{\"id\":") + QByteArray::number(alice.user.id) + "}")
                       .status);
    expectListsAsBuiltFromScratch("member added");
    ASSERT_EQ(200, as(admin(), "PATCH", "/groups/" + std::to_string(m_group), R"({"name":"renamed staff"})").status);
    expectListsAsBuiltFromScratch("group renamed");
    ASSERT_EQ(200, as(alice, "PATCH", "/users/" + std::to_string(alice.user.id), R"({"name":"Alice B"})").status);
    expectListsAsBuiltFromScratch("user renamed");
    ASSERT_EQ(200, as(admin(), "PATCH", "/users/" + std::to_string(bob.user.id), R"({"admin":true})").status);
    expectListsAsBuiltFromScratch("permission changed");

    const HttpTestResponse token = as(alice, "POST", "/users/" + std::to_string(alice.user.id) + "/access-tokens",
                                      R"({"description":"script"})");
    ASSERT_EQ(200, token.status) << token.body.constData();
    expectListsAsBuiltFromScratch("token created");
    const QString hash = parse(token.body).toObject().value("id").toString();
    {
        const std::string path = "/users/" + std::to_string(alice.user.id) + "/access-tokens/" + hash.toStdString();
        ASSERT_EQ(200, as(alice, "PATCH", path, R"({"description":"build"})").status);
        expectListsAsBuiltFromScratch("token renamed");
        ASSERT_EQ(200, as(alice, "DELETE", path).status);
        expectListsAsBuiltFromScratch("token deleted");
    }

    ASSERT_EQ(200, as(admin(), "DELETE", "/groups/" + std::to_string(m_group) + "/members/" +
                                             std::to_string(alice.user.id))
                       .status);
    expectListsAsBuiltFromScratch("member removed");
    const int other = createGroup(QStringLiteral("other"));
    ASSERT_EQ(200, as(admin(), "DELETE", "/groups/" + std::to_string(other)).status);
    expectListsAsBuiltFromScratch("group created and deleted");
}

} // namespace AccountModelsTest

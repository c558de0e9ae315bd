/*
 * Checks how the user routes answer reads, changes and deletions, and what subscribers of the user
 * list or of one user are sent. Most cases are rows of a table handed to runCases(): caller,
 * method, path, body, expected status and expected message, with nullptr where no message is
 * checked. Rows build on one another, since a row that succeeds changes the accounts for those
 * after it. The streams test makes its changes after subscribing and compares the texts each
 * stream received.
 */
#include "AccountModelsFixture.h"

#include "accounts/UserFields.h"
#include "accounts/UserManager.h"

namespace AccountModelsTest {

// The order of the last rows matters: bob is deleted by the first of the two final rows, and the
// same request then finds nobody. A missing user gives 404 when read but 400 when deleted.
TEST_F(AccountModelsTest, UserReadsAndDeletionsAnswerByTheirFailureTables)
{
    const std::string bobs = "/users/" + std::to_string(bob.user.id);
    runCases(
        {
            {"alice", "GET", "/users", "", 200, nullptr},
            {"alice", "GET", bobs, "", 200, nullptr},
            {"alice", "GET", "/users/abc", "", 400, "User ID abc is not an integer"},
            {"alice", "GET", "/users/424242", "", 404, "Couldn't find a user with id 424242"},
            {"admin", "DELETE", "/users/12x", "", 400, "User ID 12x is not an integer"},
            {"alice", "DELETE", bobs, "", 401, "Not allowed"},
            {"admin", "DELETE", "/users/100", "", 401, "This user can't be deleted"},
            {"admin", "DELETE", "/users/999", "", 401, "This user can't be deleted"},
            {"admin", "DELETE", "/users/424242", "", 400, "User not found"},
            {"admin", "DELETE", bobs, "", 200, nullptr},
            {"admin", "DELETE", bobs, "", 400, "User not found"},
        },
        0);
    // Alice reads her own record after the table, and it must not contain a password field even
    // for her.
    const HttpTestResponse r = as(alice, "GET", "/users/" + std::to_string(alice.user.id));
    const QJsonObject me = parse(r.body).toObject();
    EXPECT_EQ(alice.user.id, me.value("id").toInt());
    EXPECT_EQ("alice@example.org", me.value("email").toString());
    EXPECT_FALSE(me.contains("password"));
}

TEST_F(AccountModelsTest, UserStreamsSeeChangesOnceAndTheDeletionOfTheUserTheyFollow)
{
    auto list = subscribe(alice, "/users");
    auto list2 = subscribe(admin(), "/users");
    auto followed = subscribe(alice, "/users/" + std::to_string(bob.user.id));
    // The first text is the user as it stands. Waiting for it before the rename keeps the two
    // apart, so that the rename arrives as a text of its own.
    EXPECT_EQ(bob.user.id, waitForTexts(*followed, 1).at(0).toObject().value("id").toInt());

    // Only the full name is filled in; the REST side shows that field as "name".
    Korrin::UserFields renamed;
    renamed.fullName = QStringLiteral("Robert");
    server->await(server->server().userManager()->updateUser(bob.user.id, renamed));
    ASSERT_EQ(200, as(admin(), "DELETE", "/users/" + std::to_string(bob.user.id)).status);

    // A deletion is sent as a record of just these two fields, and the whole value is compared, so
    // any further field would fail the test.
    const QJsonObject gone{{"id", bob.user.id}, {"state", "deleted"}};
    for (StreamReader* stream : {list.get(), list2.get()}) {
        // Text 0 is the list at the time of subscribing, text 1 the rename and the last one the
        // deletion; three is therefore the least that can arrive.
        const auto texts = waitForTexts(*stream, 3);
        ASSERT_LE(3u, texts.size());
        EXPECT_EQ("Robert", texts[1].toArray().at(0).toObject().value("name").toString());
        // The deletion's own changes (the anonymised record) may come before the deleted record.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            // Read anew on each try because texts may still be arriving, and tested for empty
            // before back() is called.
            const auto all = stream->texts();
            return !all.empty() && parse(all.back()) == QJsonValue(QJsonArray{gone});
        }));
        // The list outlives its members: losing a user does not end it, whereas the stream that
        // follows the deleted user ends.
        EXPECT_FALSE(stream->ended());
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return followed->ended(); }));
    // The final status 3 ends the stream after the deleted record without a text of its own.
    const auto texts = followed->texts();
    ASSERT_LE(3u, texts.size()) << dump(*followed);
    // A single user's stream sends a plain object, where the list streams wrap each change in an
    // array.
    EXPECT_EQ("Robert", parse(texts[1]).toObject().value("name").toString());
    EXPECT_EQ(QJsonValue(gone), parse(texts.back()));
}

// A malformed flag is refused with 400 before rights are looked at: alice gets 400 for admin "yes"
// but 401 for admin true. The text "false" is accepted, as it asks for nothing she lacks. Even the
// admin has to give the current password to change bob's.
TEST_F(AccountModelsTest, UserChangesAnswerByTheirFailureTables)
{
    const std::string bobs = "/users/" + std::to_string(bob.user.id);
    runCases(
        {
            {"admin", "PATCH", "/users/abc", R"({"name":"x"})", 400, "User ID abc is not an integer"},
            {"alice", "PATCH", "/users/{u}", R"({"name":"Alice B"})", 200, nullptr},
            {"alice", "PATCH", "/users/{u}", R"({"password":"Another horse 9"})", 400,
             "Password can be changed only through password endpoint"},
            {"alice", "PATCH", "/users/{u}", R"({"admin":true})", 401, "Not allowed"},
            {"alice", "PATCH", "/users/{u}", R"({"email":"a2@example.org"})", 401, "Not allowed"},
            {"alice", "PATCH", bobs, R"({"name":"x"})", 401, "Not allowed"},
            // Flags are booleans or their four texts, nothing else.
            {"alice", "PATCH", "/users/{u}", R"({"admin":"yes"})", 400, "admin must be true or false"},
            {"alice", "PATCH", "/users/{u}", R"({"blocked":2})", 400, "blocked must be true or false"},
            {"alice", "PATCH", "/users/{u}", R"({"admin":"false"})", 200, nullptr},
            {"alice", "POST", bobs + "/block", "", 401, "Not allowed"},
            {"alice", "POST", "/users/{u}/approve", "", 401, "Not allowed"},
            {"alice", "POST", "/users/{u}/password", "{}", 400, "new_password is missing"},
            {"alice", "POST", "/users/{u}/password", R"({"new_password":"x"})", 400, "current_password is missing"},
            {"alice", "POST", "/users/{u}/password", R"({"new_password":"New horse 42","current_password":"wrong"})", 401,
             "The current password doesn't match"},
            // Another account's password: the same answer whether the current password is right or not.
            {"alice", "POST", bobs + "/password", R"({"new_password":"New horse 42","current_password":"correct horse"})",
             401, "Not allowed"},
            {"alice", "POST", bobs + "/password", R"({"new_password":"New horse 42","current_password":"wrong"})", 401,
             "Not allowed"},
            {"admin", "POST", bobs + "/password", R"({"new_password":"New horse 42","current_password":"wrong"})", 401,
             "The current password doesn't match"},
            {"admin", "PATCH", "/users/100", R"({"name":"x"})", 401, "Guest user can't be modified"},
            // The e-mail change: its own statuses, 6 for a refusal and 1 for a mail that cannot go.
            {"alice", "POST", "/users/{u}/change-email", "{}", 400, "new_email parameter is missing"},
            {"alice", "POST", "/users/{u}/change-email", R"({"new_email":"nope"})", 400,
             "new_email is not a valid email address"},
            {"alice", "POST", bobs + "/change-email", R"({"new_email":"b2@example.org"})", 403, "Not allowed"},
            {"alice", "POST", "/users/{u}/change-email", R"({"new_email":"a2@example.org"})", 500,
             "Failed to send email"},
        },
        0);

    // Block and unblock both answer with the user's record, so the new state is read from the
    // answer without another request.
    HttpTestResponse r = as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/block");
    ASSERT_EQ(200, r.status) << r.body.constData();
    EXPECT_TRUE(parse(r.body).toObject().value("blocked").toBool());
    r = as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/unblock");
    EXPECT_FALSE(parse(r.body).toObject().value("blocked").toBool());

    // Alice's own password change; the new password then logs her in.
    r = as(alice, "POST", "/users/" + std::to_string(alice.user.id) + "/password",
           R"({"new_password":"New horse 42","current_password":"correct horse"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    // The answer to a password change is the user's record again, without the password.
    EXPECT_FALSE(parse(r.body).toObject().contains("password"));
    // Logging in afresh is what proves the change, since the token alice already holds says
    // nothing about her password.
    r = server->request("POST", "/api/v1/users/login", {},
                        R"({"email":"alice@example.org","password":"New horse 42"})");
    EXPECT_EQ(200, r.status) << r.body.constData();
}

} // namespace AccountModelsTest

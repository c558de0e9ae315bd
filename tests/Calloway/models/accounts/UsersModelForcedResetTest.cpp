/*
 * Sends forced password resets to the REST API, mostly as the admin, and checks what each leaves
 * behind. A test compares the answer's JSON report with the rows in the token tables, the mails
 * that reached the fixture's SMTP server, and whether old tokens and passwords still open
 * anything. The mail tests share a small fixture that adds a token count and a login helper; the
 * test of a mail that cannot go runs on the plain account fixture instead. Order matters within a
 * test: tokens are aged, users blocked and settings switched before the reset whose effect is
 * measured.
 */
#include "AccountMailFixture.h"

#include "support/TraceCapture.h"

#include "accounts/UserFields.h"
#include "accounts/UserManager.h"

namespace AccountModelsTest {

namespace {

// The path starts at /users because as() and runCases() take paths without the /api/v1 prefix that
// a direct server->request() has to spell out.
std::string resetOf(const Account& who)
{
    return "/users/" + std::to_string(who.user.id) + "/reset-password";
}

} // namespace

class ForcedResetTest : public AccountMailTest {
protected:
    // Reads the table directly, since no answer of the API tells how many tokens a user has. The
    // query has no time condition, so expired tokens would count too.
    int resetTokensOf(const Account& who)
    {
        return server->database()
            ->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.password_reset_tokens WHERE user_id = %1").arg(who.user.id))
            .toInt();
    }
    // Each call logs in anew and so adds one more login token for the user. The check is an EXPECT
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    QString loginToken(const QString& email)
    {
        const HttpTestResponse r = guest("POST", "/users/login", QJsonObject{{"email", email}, {"password", "correct horse"}});
        EXPECT_EQ(200, r.status) << r.body.constData();
        return parse(r.body).toObject().value("token").toString();
    }
};

// Alice is refused even for her own account, so owning the account does not open this route. An id
// that is no integer gives 400, while a well-formed id that nobody has gives 404.
TEST_F(ForcedResetTest, ForcedResetsAnswerByTheirFailureTable)
{
    runCases(
        {
            {"alice", "POST", resetOf(bob), "", 403, "Not allowed"},
            {"alice", "POST", resetOf(alice), "", 403, "Not allowed"},
            {"admin", "POST", "/users/abc/reset-password", "", 400, "User ID abc is not an integer"},
            {"admin", "POST", "/users/424242/reset-password", "", 404, "Couldn't find a user with id 424242"},
            // Built-in accounts have no reset link, so their password is not cleared either.
            {"admin", "POST", "/users/100/reset-password", "", 403, "Can't reset password for this user"},
        },
        0);
    // Nothing changed for the refused requests.
    EXPECT_EQ(200, login("bob@example.org", "correct horse"));
    // This uses the token bob got before the table ran, so a 200 shows that his session outlived
    // the refused requests.
    EXPECT_EQ(200, as(bob, "GET", "/users").status);
    EXPECT_EQ(0u, smtp.mails().size());
}

TEST_F(ForcedResetTest, AForcedResetSignsTheUserOutKeepsApiTokensAndMailsAResetLink)
{
    // Two expired login tokens (the fixture's and one more), two valid ones and an API token.
    loginToken("bob@example.org");
    // Must run before the next two logins: it expires every token of bob's that has an end time,
    // and would otherwise catch those as well, leaving no valid login token for the reset to
    // remove.
    ASSERT_TRUE(server->database()->exec(
        QStringLiteral("UPDATE qv_brevia.access_tokens SET valid_until = now() - interval '1 hour' "
                       "WHERE user_id = %1 AND valid_until IS NOT NULL")
            .arg(bob.user.id)));
    // This login and the next make the two valid tokens that the report counts as removed.
    const Account valid{bob.user, loginToken("bob@example.org")};
    loginToken("bob@example.org");
    HttpTestResponse r = as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/access-tokens",
                            R"({"description":"ci"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    // Pairs bob's user with the API token, so that as() can later send requests with that token
    // instead of a login token.
    const Account api{bob.user, parse(r.body).toObject().value("plain_token").toString()};

    r = as(admin(), "POST", resetOf(bob));
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject report = parse(r.body).toObject();
    // keys() returns the names sorted, so the list is written in alphabetical order. Comparing the
    // whole list also shows that a reset without trouble carries neither email_send_error nor
    // token_delete_error.
    EXPECT_EQ(QStringList({"remaining_access_token_count", "remaining_login_token_count", "removed_login_token_count",
                           "user"}),
              report.keys());
    EXPECT_EQ(2, report.value("removed_login_token_count").toInt());
    // Two expired login tokens are still in the table at this point, yet the count is 0: it covers
    // valid ones only. Of five rows, 2 expired + 2 valid + 1 API, the reset removes the 2 valid
    // ones and leaves 3.
    EXPECT_EQ(0, report.value("remaining_login_token_count").toInt());
    EXPECT_EQ(1, report.value("remaining_access_token_count").toInt());
    EXPECT_EQ(bob.user.id, report.value("user").toObject().value("id").toInt());
    // The expired login tokens and the API token stay.
    EXPECT_EQ(3, server->database()
                     ->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.access_tokens WHERE user_id = %1")
                                  .arg(bob.user.id))
                     .toInt());

    // The password is gone and the API token still works; the mailed link sets a new password.
    EXPECT_NE(200, login("bob@example.org", "correct horse"));
    EXPECT_EQ(200, as(api, "GET", "/users").status);
    const QJsonObject mail = waitForMail(1);
    EXPECT_EQ(QStringList{"bob@example.org"}, recipients(mail));
    const QString token = linkToken(mail, QStringLiteral("/users/password/reset"));
    ASSERT_FALSE(token.isEmpty());
    // Counted before the link is used, while its token must still be there.
    EXPECT_EQ(1, resetTokensOf(bob));
    EXPECT_EQ(200, guest("POST", "/users/password/reset", QJsonObject{{"token", token}, {"password", "Fresh horse 42"}}).status);
    EXPECT_EQ(200, login("bob@example.org", "Fresh horse 42"));
}

TEST_F(ForcedResetTest, AForcedResetWithdrawsEarlierResetLinks)
{
    // Bob asks for this link himself, without being logged in; it is mail 1, and the forced
    // reset's is mail 2.
    ASSERT_EQ(200, guest("POST", "/users/password/create-reset-token", QJsonObject{{"email", "bob@example.org"}}).status);
    const QString earlier = linkToken(waitForMail(1), QStringLiteral("/users/password/reset"));
    ASSERT_EQ(200, as(admin(), "POST", resetOf(bob)).status);
    const QString fresh = linkToken(waitForMail(2), QStringLiteral("/users/password/reset"));
    // Both links are checked after the second mail: the earlier one is far from expired, so its
    // 404 comes from the forced reset.
    EXPECT_EQ(404, guest("GET", "/users/password/validate-reset-token?token=" + earlier.toStdString()).status);
    EXPECT_EQ(200, guest("GET", "/users/password/validate-reset-token?token=" + fresh.toStdString()).status);
}

// A block does not refuse the reset: the status is 200 and the report names the one step that was
// left out.
TEST_F(ForcedResetTest, AForcedResetOfABlockedUserClearsThePasswordAndSaysNoMailWent)
{
    ASSERT_EQ(200, as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/block").status);
    const HttpTestResponse r = as(admin(), "POST", resetOf(bob));
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject report = parse(r.body).toObject();
    EXPECT_EQ("User is blocked. Email to reset password was not sent.", report.value("email_send_error").toString());
    EXPECT_FALSE(report.contains("token_delete_error"));
    // Not only the mail is left out: no token is stored for the blocked user either.
    EXPECT_EQ(0, resetTokensOf(bob));
    EXPECT_EQ(0u, smtp.mails().size());
    // Unblocked before the login is tried, as a login refused because of the block would say
    // nothing about the password.
    ASSERT_EQ(200, as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/unblock").status);
    EXPECT_NE(200, login("bob@example.org", "correct horse"));
}

// Without mail settings.
TEST_F(AccountModelsTest, AForcedResetWhoseMailCannotGoIsReportedAndItsTokenKept)
{
    // Capturing has to start before the request, or the line written while it is handled could be
    // missed.
    TestSupport::TraceCapture trace;
    const HttpTestResponse r = as(admin(), "POST", resetOf(bob));
    ASSERT_EQ(200, r.status) << r.body.constData();
    EXPECT_EQ("Failed to send reset email to bob@example.org",
              parse(r.body).toObject().value("email_send_error").toString());
    // The trace has the report's sentence plus the circumstances, and ends in a colon after which
    // the reason follows; the caller is not given that reason.
    EXPECT_TRUE(trace.waitFor("Failed to send reset email to bob@example.org during forced password reset: ", 10000))
        << trace.text().constData();
    EXPECT_EQ(1, server->database()
                     ->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.password_reset_tokens WHERE user_id = %1")
                                  .arg(bob.user.id))
                     .toInt());
    // The password is cleared although the mail failed, so a failed mail does not undo the reset.
    EXPECT_NE(200, server->request("POST", "/api/v1/users/login", {}, R"({"email":"bob@example.org","password":"correct horse"})")
                       .status);
}

// A reset whose link could not be made is refused before the password or the sessions are touched,
// for a blocked user too, although no link would be mailed to that one.
TEST_F(ForcedResetTest, AForcedResetWithPasswordLoginsOffChangesNothing)
{
    // A copy of the settings: changing it has no effect until updateSettings() takes it, and the
    // same copy is used below to switch password logins on again.
    Korrin::Settings settings = server->server().settings();
    settings.setPasswordAuthEnabled(false);
    ASSERT_TRUE(server->server().updateSettings(settings).success);
    HttpTestResponse r = as(admin(), "POST", resetOf(bob));
    EXPECT_EQ(403, r.status);
    EXPECT_EQ("Password authentication is disabled", message(r));
    // Bob's earlier token still works, so the refusal came before any session was removed.
    EXPECT_EQ(200, as(bob, "GET", "/users").status);

    ASSERT_EQ(200, as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/block").status);
    r = as(admin(), "POST", resetOf(bob));
    EXPECT_EQ(403, r.status);
    EXPECT_EQ("Password authentication is disabled", message(r));
    ASSERT_EQ(200, as(admin(), "POST", "/users/" + std::to_string(bob.user.id) + "/unblock").status);

    // Block and setting are both undone before the login, so that its 200 depends on the old
    // password alone.
    settings.setPasswordAuthEnabled(true);
    ASSERT_TRUE(server->server().updateSettings(settings).success);
    EXPECT_EQ(200, login("bob@example.org", "correct horse"));
    EXPECT_EQ(0u, smtp.mails().size());
}

// A built-in account has no reset link, blocked or not, so its password is not cleared either.
TEST_F(ForcedResetTest, AForcedResetOfABlockedBuiltInAccountIsRefused)
{
    // This local hides the fixture's guest() function for the rest of the test, so anonymous
    // requests can't be sent by that name here.
    const int guest = Korrin::UserManager::defaultGuestUserWithoutGroups().id;
    ASSERT_EQ(200, as(admin(), "POST", "/users/" + std::to_string(guest) + "/block").status);
    const HttpTestResponse r = as(admin(), "POST", "/users/" + std::to_string(guest) + "/reset-password");
    EXPECT_EQ(403, r.status) << r.body.constData();
    EXPECT_EQ("Can't reset password for this user", message(r));
    EXPECT_EQ(0u, smtp.mails().size());
}

// The password is cleared before the link is made; a link that then cannot be made (here: an
// account without an address) is reported with what was done instead of failing the request.
TEST_F(ForcedResetTest, AForcedResetWhoseLinkCannotBeMadeReportsWhatWasDone)
{
    // Started before the reset so that the reason, which appears only in the trace, is caught.
    TestSupport::TraceCapture trace;
    // Only the name is set, so the user has no address to mail to.
    Korrin::UserFields fields;
    fields.fullName = QStringLiteral("No Mail");
    const Korrin::User user = server->await(server->server().userManager()->createUser(fields));
    const HttpTestResponse r = as(admin(), "POST", "/users/" + std::to_string(user.id) + "/reset-password");
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject report = parse(r.body).toObject();
    EXPECT_EQ(user.id, report.value("user").toObject().value("id").toInt());
    // The address is appended to the sentence; as it is empty here, the text ends in the blank
    // after "to".
    EXPECT_EQ("Failed to send reset email to ", report.value("email_send_error").toString());
    EXPECT_TRUE(trace.waitFor("during forced password reset: Invalid username or password.", 10000))
        << trace.text().constData();
    // resetTokensOf() reads only the user's id, so an Account with an empty token will do.
    EXPECT_EQ(0, resetTokensOf(Account{user, QString()}));
    EXPECT_EQ(0u, smtp.mails().size());
}

} // namespace AccountModelsTest

/*
 * Follows the account mails from the request that causes them to the link that is used up: sign-up
 * confirmation, password reset and change of address. Each test sends a request, takes the mail
 * from the fixture's SMTP server, cuts the token out of its link and sends that token back as an
 * anonymous caller. Logins before and after show which password opens the account at each stage.
 * Mails are numbered from 1 within a test, so a test that causes two has to fetch them in order.
 * Expiry is tested by moving the stored creation time back instead of waiting.
 */
#include "AccountMailFixture.h"

#include "support/TraceCapture.h"

namespace AccountModelsTest {

namespace {

// linkToken() looks for a link to one of these pages, so the path also checks the kind of mail: a
// reset link does not pass for a confirmation.
const QString kConfirmNewUser = QStringLiteral("/users/confirm-new-user");
const QString kConfirmNewEmail = QStringLiteral("/users/confirm-new-email");
const QString kResetPassword = QStringLiteral("/users/password/reset");

// The name is the same for every sign-up, so a different name found later must come from another
// request.
QJsonObject signUp(const QString& email, const QString& password)
{
    return QJsonObject{{"email", email}, {"name", "Sam"}, {"password", password}};
}

} // namespace

TEST_F(AccountMailTest, SignUpMailsAConfirmationLinkThatWorksOnceAndThenLetsTheUserIn)
{
    // Captures at the widest setting, since the test counts how often the token shows up in the
    // trace and expects 0.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    HttpTestResponse r = guest("POST", "/users/register", signUp("sam@example.org", "Signup horse 42"));
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject account = parse(r.body).toObject();
    EXPECT_EQ("sam@example.org", account.value("email").toString());
    // The answer must not hand out a token: the account can't be used until the mailed link is
    // confirmed, as the refused login below shows.
    EXPECT_FALSE(account.contains("token"));
    EXPECT_NE(200, login("sam@example.org", "Signup horse 42"));

    const QJsonObject mail = waitForMail(1);
    EXPECT_EQ(QStringList{"sam@example.org"}, recipients(mail));
    const QString token = linkToken(mail, kConfirmNewUser);
    ASSERT_FALSE(token.isEmpty()) << mail.value("body").toString().toStdString();
    EXPECT_EQ(0, trace.count(token.toUtf8()));

    EXPECT_EQ(200, guest("POST", "/users/confirm-email", QJsonObject{{"token", token}}).status);
    EXPECT_EQ(200, login("sam@example.org", "Signup horse 42"));
    r = guest("POST", "/users/confirm-email", QJsonObject{{"token", token}});
    EXPECT_EQ(403, r.status);
    EXPECT_EQ("Invalid email confirmation token.", message(r));
    // Counted again because confirming handles the token too, once with success and once with a
    // refusal.
    EXPECT_EQ(0, trace.count(token.toUtf8()));
}

// The second sign-up is answered with 200 like the first, but its password is dropped: whoever
// signs up again for a pending address can't replace the password chosen first.
TEST_F(AccountMailTest, ASecondSignUpWhilePendingKeepsTheFirstPasswordAndMailsAFreshToken)
{
    ASSERT_EQ(200, guest("POST", "/users/register", signUp("pat@example.org", "First horse 42")).status);
    const QString first = linkToken(waitForMail(1), kConfirmNewUser);
    HttpTestResponse r = guest("POST", "/users/register", signUp("pat@example.org", "Second horse 42"));
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QString second = linkToken(waitForMail(2), kConfirmNewUser);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);

    // The first token is tried before the second. The other way round, the account would already
    // be confirmed and the 403 would not show that the fresh token replaced the old one.
    EXPECT_EQ(403, guest("POST", "/users/confirm-email", QJsonObject{{"token", first}}).status);
    EXPECT_EQ(200, guest("POST", "/users/confirm-email", QJsonObject{{"token", second}}).status);
    EXPECT_EQ(200, login("pat@example.org", "First horse 42"));
    EXPECT_NE(200, login("pat@example.org", "Second horse 42"));
    // One account for the address.
    r = as(admin(), "GET", "/users");
    // Each comparison adds 1 when true, so the sum is the number of accounts with this address.
    int found = 0;
    for (const QJsonValue& user : parse(r.body).toArray())
        found += user.toObject().value("email").toString() == "pat@example.org";
    EXPECT_EQ(1, found);
}

TEST_F(AccountMailTest, CreationWithoutAPasswordMailsAResetLinkThatWorksOnce)
{
    // No password is given, which is what makes the server mail a link for choosing one.
    HttpTestResponse r = as(admin(), "POST", "/users", R"({"email":"nia@example.org","name":"Nia"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    EXPECT_EQ("nia@example.org", parse(r.body).toObject().value("email").toString());
    // The answer follows the mail.
    ASSERT_EQ(1u, smtp.mails().size());
    const QJsonObject mail = smtp.mails().front();
    EXPECT_EQ(QStringList{"nia@example.org"}, recipients(mail));
    const QString token = linkToken(mail, kResetPassword);
    ASSERT_FALSE(token.isEmpty()) << mail.value("body").toString().toStdString();

    const std::string check = "/users/password/validate-reset-token?token=" + token.toStdString();
    EXPECT_EQ(200, guest("GET", check).status);
    // Asked twice on purpose: validating a token must not use it up.
    EXPECT_EQ(200, guest("GET", check).status);
    // A password refused as too weak must leave the token usable, or the user would need a new
    // mail after one bad try; the validation after it checks that.
    r = guest("POST", "/users/password/reset", QJsonObject{{"token", token}, {"password", "short"}});
    EXPECT_EQ(403, r.status);
    EXPECT_EQ("Password does not meet complexity requirements", message(r));
    EXPECT_EQ(200, guest("GET", check).status);
    EXPECT_EQ(200, guest("POST", "/users/password/reset", QJsonObject{{"token", token}, {"password", "Chosen horse 42"}}).status);
    // The password is acceptable here, so the 404 is due to the token, which the reset before it
    // used up.
    r = guest("POST", "/users/password/reset", QJsonObject{{"token", token}, {"password", "Other horse 77"}});
    EXPECT_EQ(404, r.status);
    EXPECT_EQ("Invalid token", message(r));
    EXPECT_EQ(404, guest("GET", check).status);
    EXPECT_EQ(200, login("nia@example.org", "Chosen horse 42"));
}

TEST_F(AccountMailTest, CreationOverAPendingSignUpTakesItOverWithoutTheSignUpsPassword)
{
    ASSERT_EQ(200, guest("POST", "/users/register", signUp("ola@example.org", "Planted horse 42")).status);
    // Waiting for the sign-up's mail here makes sure that mail 2 below is the one caused by the
    // admin's request.
    EXPECT_FALSE(linkToken(waitForMail(1), kConfirmNewUser).isEmpty());
    // The request asks for approved to be false, but the account comes back approved, and with the
    // admin's name for it instead of the sign-up's.
    HttpTestResponse r = as(admin(), "POST", "/users", R"({"email":"ola@example.org","name":"Ola","approved":false})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject account = parse(r.body).toObject();
    EXPECT_EQ("Ola", account.value("name").toString());
    EXPECT_TRUE(account.value("approved").toBool());

    // The owner of the address is mailed a reset link; the sign-up's password opens nothing.
    const QJsonObject mail = waitForMail(2);
    EXPECT_EQ(QStringList{"ola@example.org"}, recipients(mail));
    const QString reset = linkToken(mail, kResetPassword);
    ASSERT_FALSE(reset.isEmpty());
    // Tried before the reset link is used, so the refusal shows that the takeover itself dropped
    // the sign-up's password.
    EXPECT_NE(200, login("ola@example.org", "Planted horse 42"));
    EXPECT_EQ(200, guest("POST", "/users/password/reset", QJsonObject{{"token", reset}, {"password", "Owner horse 42"}}).status);
    EXPECT_EQ(200, login("ola@example.org", "Owner horse 42"));

    r = as(admin(), "GET", "/users");
    int found = 0;
    for (const QJsonValue& user : parse(r.body).toArray())
        found += user.toObject().value("email").toString() == "ola@example.org";
    EXPECT_EQ(1, found);
}

TEST_F(AccountMailTest, AResetRequestMailsATokenThatExpiresAfterADay)
{
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    ASSERT_EQ(200, guest("POST", "/users/password/create-reset-token", QJsonObject{{"email", "alice@example.org"}}).status);
    // The answer follows the mail.
    ASSERT_EQ(1u, smtp.mails().size());
    const QJsonObject mail = smtp.mails().front();
    EXPECT_EQ(QStringList{"alice@example.org"}, recipients(mail));
    const QString token = linkToken(mail, kResetPassword);
    ASSERT_FALSE(token.isEmpty());
    const std::string check = "/users/password/validate-reset-token?token=" + token.toStdString();
    // Valid while fresh, so the 404 after the update can only come from the token's age.
    EXPECT_EQ(200, guest("GET", check).status);

    // 25 hours is one more than the day a token lasts. The update has no WHERE clause and ages
    // every token in the table.
    ASSERT_TRUE(server->database()->exec(
        QStringLiteral("UPDATE qv_brevia.password_reset_tokens SET created = created - interval '25 hours'")));
    HttpTestResponse r = guest("GET", check);
    EXPECT_EQ(404, r.status);
    EXPECT_EQ("Invalid token", message(r));
    r = guest("POST", "/users/password/reset", QJsonObject{{"token", token}, {"password", "Late horse 42"}});
    EXPECT_EQ(404, r.status);
    // Asking for a reset does not touch the password: the old one works on after the link has
    // lapsed.
    EXPECT_EQ(200, login("alice@example.org", "correct horse"));
    EXPECT_EQ(0, trace.count(token.toUtf8()));
}

TEST_F(AccountMailTest, AnEmailChangeIsMailedToTheNewAddressAndConfirmedOnce)
{
    // Built from the id, so the path stays the same when the address changes.
    const std::string alices = "/users/" + std::to_string(alice.user.id);
    ASSERT_EQ(200, as(alice, "POST", alices + "/change-email", R"({"new_email":"alice2@example.org"})").status);
    const QJsonObject mail = waitForMail(1);
    EXPECT_EQ(QStringList{"alice2@example.org"}, recipients(mail));
    const QString token = linkToken(mail, kConfirmNewEmail);
    ASSERT_FALSE(token.isEmpty()) << mail.value("body").toString().toStdString();
    // Nothing changes until the new address is confirmed.
    EXPECT_EQ("alice@example.org", parse(as(alice, "GET", alices).body).toObject().value("email").toString());

    // Sent without a login: the token alone confirms the address. Sending it again gives 403, as
    // for a sign-up.
    EXPECT_EQ(200, guest("POST", "/users/confirm-email", QJsonObject{{"token", token}}).status);
    EXPECT_EQ(403, guest("POST", "/users/confirm-email", QJsonObject{{"token", token}}).status);
    EXPECT_EQ("alice2@example.org", parse(as(admin(), "GET", alices).body).toObject().value("email").toString());
    // The password is unchanged; only the address used to log in is new.
    EXPECT_EQ(200, login("alice2@example.org", "correct horse"));
}

TEST_F(AccountMailTest, AConfirmationTokenExpiresAfterADay)
{
    ASSERT_EQ(200, guest("POST", "/users/register", signUp("lou@example.org", "Signup horse 42")).status);
    const QString token = linkToken(waitForMail(1), kConfirmNewUser);
    // Ages the token by 25 hours, past its day, before it is used for the first time.
    ASSERT_TRUE(server->database()->exec(
        QStringLiteral("UPDATE qv_brevia.email_confirm_tokens SET created = created - interval '25 hours'")));
    const HttpTestResponse r = guest("POST", "/users/confirm-email", QJsonObject{{"token", token}});
    EXPECT_EQ(403, r.status);
    // An expired token gets the same text as one already used, so the answer does not tell the two
    // apart.
    EXPECT_EQ("Invalid email confirmation token.", message(r));
    EXPECT_NE(200, login("lou@example.org", "Signup horse 42"));
}

} // namespace AccountModelsTest

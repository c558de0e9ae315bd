#include "AccountModelsFixture.h"

#include "config/Settings.h"
#include "support/TraceCapture.h"

namespace AccountModelsTest {

// Without mail settings: every mail of these requests fails, which the tables show too.
TEST_F(AccountModelsTest, CreationAndSignUpAnswerByTheirFailureTables)
{
    runCases(
        {
            // Creation is an administrator's; refused before any parameter is read.
            {"alice", "POST", "/users", R"({"email":"c1@example.org","name":"C"})", 403,
             "Unprivileged users have to use register endpoint"},
            {"alice", "POST", "/users", "{}", 403, "Unprivileged users have to use register endpoint"},
            // The password rules come before the presence checks; they need the address.
            {"admin", "POST", "/users", R"({"password":"Signup horse 42"})", 403,
             "Was not able to get user information to check password complexity"},
            {"admin", "POST", "/users", R"({"email":"c1@example.org","name":"C","password":"short"})", 403,
             "Password does not meet complexity requirements"},
            {"admin", "POST", "/users", R"({"name":"C"})", 400, "Email is missing"},
            {"admin", "POST", "/users", R"({"email":"c1@example.org"})", 400, "Name is missing"},
            {"admin", "POST", "/users", R"({"email":"c1@example.org","name":"C","admin":"yes"})", 400,
             "admin must be true or false"},
            {"admin", "POST", "/users", R"({"email":"alice@example.org","name":"A","password":"Signup horse 42"})", 400,
             "This email address is already in use"},
            // Without a password the account is made, and its reset mail cannot go.
            {"admin", "POST", "/users", R"({"email":"c2@example.org","name":"C2"})", 400, "Failed to send email"},
            {"admin", "POST", "/users", R"({"email":"c2@example.org","name":"C2"})", 400,
             "This email address is already in use"},
            // Sign-up, without a login.
            {"guest", "POST", "/users/register", R"({"password":"Signup horse 42","name":"S"})", 403,
             "Was not able to get user information to check password complexity"},
            {"guest", "POST", "/users/register", R"({"email":"s1@example.org","password":"short"})", 403,
             "Password does not meet complexity requirements"},
            {"guest", "POST", "/users/register", "{}", 400, "Email is missing"},
            {"guest", "POST", "/users/register", R"({"email":"s1@example.org"})", 400, "Name is missing"},
            {"guest", "POST", "/users/register", R"({"email":"s1@example.org","name":"S"})", 400,
             "You have to specify password"},
            {"guest", "POST", "/users/register", R"({"email":"s1@example.org","name":"S","password":"Signup horse 42","admin":true})",
             401, "Not allowed"},
            {"guest", "POST", "/users/register",
             R"({"email":"s1@example.org","name":"S","password":"Signup horse 42","need_email_confirmation":false})", 401,
             "Not allowed"},
            {"guest", "POST", "/users/register", R"({"email":"alice@example.org","name":"A","password":"Signup horse 42"})",
             400, "This email address is already in use"},
            // The account is made and waits for its confirmation, whose mail cannot go.
            {"guest", "POST", "/users/register", R"({"email":"s1@example.org","name":"S","password":"Signup horse 42"})",
             500, "Failed to send email"},
            // Confirmation and the reset steps.
            {"guest", "POST", "/users/confirm-email", "{}", 400, "token parameter is missing"},
            {"guest", "POST", "/users/confirm-email", R"({"token":""})", 403, "Invalid email confirmation token."},
            {"guest", "POST", "/users/confirm-email", R"({"token":"bogus"})", 403, "Invalid email confirmation token."},
            {"guest", "POST", "/users/password/create-reset-token", "{}", 400, "email parameter is missing"},
            {"guest", "POST", "/users/password/create-reset-token", R"({"email":""})", 200, nullptr},
            {"guest", "POST", "/users/password/create-reset-token", R"({"email":"nobody@example.org"})", 200, nullptr},
            {"guest", "POST", "/users/password/create-reset-token", R"({"email":"alice@example.org"})", 200, nullptr},
            {"guest", "GET", "/users/password/validate-reset-token", "", 400, "token parameter is missing"},
            {"guest", "GET", "/users/password/validate-reset-token?token=bogus", "", 404, "Invalid token"},
            {"guest", "POST", "/users/password/reset", "{}", 400, "token parameter is missing"},
            {"guest", "POST", "/users/password/reset", R"({"password":"Other horse 77"})", 400,
             "token parameter is missing"},
            {"guest", "POST", "/users/password/reset", R"({"token":"bogus"})", 400, "password parameter is missing"},
            {"guest", "POST", "/users/password/reset", R"({"token":"bogus","password":"Other horse 77"})", 404,
             "Invalid token"},
        },
        0);

    // Every account whose mail failed exists; the sign-up's waits for its confirmation.
    const HttpTestResponse r = as(admin(), "GET", "/users");
    ASSERT_EQ(200, r.status);
    QStringList emails;
    for (const QJsonValue& user : parse(r.body).toArray())
        emails.append(user.toObject().value("email").toString());
    EXPECT_TRUE(emails.contains("c2@example.org")) << r.body.constData();
    EXPECT_EQ(1, emails.count("c2@example.org"));
    EXPECT_FALSE(emails.contains("c1@example.org"));
}

TEST_F(AccountModelsTest, CreationWithAPasswordAnswersTheAccountAtOnce)
{
    // An administrator's request for confirmation is ignored, and "1" reads as a flag.
    HttpTestResponse r = as(admin(), "POST", "/users",
                            R"({"email":"dora@example.org","name":"Dora","password":"Dora horse 42",)"
                            R"("need_email_confirmation":true,"admin":"1"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    const QJsonObject created = parse(r.body).toObject();
    EXPECT_EQ("dora@example.org", created.value("email").toString());
    EXPECT_EQ("Dora", created.value("name").toString());
    EXPECT_GE(created.value("id").toInt(), 1000);
    EXPECT_FALSE(created.contains("password"));
    EXPECT_FALSE(created.contains("token"));
    r = server->request("POST", "/api/v1/users/login", {}, R"({"email":"dora@example.org","password":"Dora horse 42"})");
    EXPECT_EQ(200, r.status) << r.body.constData();

    // An administrator signing up gets no confirmation mail unless one is asked for.
    r = as(admin(), "POST", "/users/register", R"({"email":"erin@example.org","name":"Erin","password":"Erin horse 42"})");
    ASSERT_EQ(200, r.status) << r.body.constData();
    r = server->request("POST", "/api/v1/users/login", {}, R"({"email":"erin@example.org","password":"Erin horse 42"})");
    EXPECT_EQ(200, r.status) << r.body.constData();
}

TEST_F(AccountModelsTest, SignUpSwitchedOffIsRefusedBeforeAnythingIsRead)
{
    Korrin::Settings settings = server->server().settings();
    settings.setPasswordSignUpEnabled(false);
    ASSERT_TRUE(server->server().updateSettings(settings).success);
    runCases(
        {
            {"guest", "POST", "/users/register", "{}", 403, "Sign-up using a password is not enabled"},
            {"guest", "POST", "/users/register", R"({"email":"s@example.org","name":"S","password":"Signup horse 42"})",
             403, "Sign-up using a password is not enabled"},
            {"admin", "POST", "/users/register", R"({"email":"s@example.org","name":"S","password":"Signup horse 42"})",
             403, "Sign-up using a password is not enabled"},
        },
        0);
}

TEST_F(AccountModelsTest, AResetRequestTellsTheCallerNothingAndLogsWhy)
{
    TestSupport::TraceCapture trace;
    EXPECT_EQ(200, server->request("POST", "/api/v1/users/password/create-reset-token", {},
                                   R"({"email":"nobody@example.org"})")
                       .status);
    EXPECT_TRUE(trace.waitFor("createResetToken nobody@example.org: Invalid username or password.", 10000))
        << trace.text().constData();
    // A real account without mail settings: the token is stored, the mail fails, the answer is the same.
    EXPECT_EQ(200, server->request("POST", "/api/v1/users/password/create-reset-token", {},
                                   R"({"email":"alice@example.org"})")
                       .status);
    EXPECT_TRUE(trace.waitFor("Failed to send email: ", 10000)) << trace.text().constData();
    EXPECT_TRUE(trace.waitFor("createResetToken alice@example.org: Failed to send email", 10000))
        << trace.text().constData();
    EXPECT_EQ(1, server->database()
                     ->scalar(QStringLiteral("SELECT count(*) FROM qv_brevia.password_reset_tokens WHERE user_id = %1")
                                  .arg(alice.user.id))
                     .toInt());
}

} // namespace AccountModelsTest

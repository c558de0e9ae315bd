/*
 * Reads and changes the server configuration over HTTP and compares the answers with the settings
 * object of the running server. It covers the forms given to guests, users and administrators, the
 * validation of changes, the colour presets, and the test mail and certificate actions. Requests
 * within a test build on each other: refused changes come before the accepted one, and sending
 * mail is tried before and after the mail settings are made.
 */
#include "ServerModelsFixture.h"

#include "support/SmtpTestServer.h"

#include "server/KorrinServer.h"

#include <QJsonDocument>
#include <QSet>

namespace CallowayServerModelsTest {

namespace {

const std::string kConfig = "/api/v1/server-config";

// Compared as a set, so the order of the fields does not matter but a missing or additional field
// fails. The list is held in a variable because begin() and end() must come from the same object.
QSet<QString> keys(const QJsonObject& object)
{
    const QStringList list = object.keys();
    return QSet<QString>(list.begin(), list.end());
}

using ServerConfigTest = ServerModelsTest;

} // namespace

TEST_F(ServerConfigTest, GuestsAndUsersReadTheGuestFormAndAdministratorsTheAdminForm)
{
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    // Sent without a token, unlike the requests made through as() and asAdmin().
    const auto anonymous = server->request("GET", kConfig);
    ASSERT_EQ(200, anonymous.status) << anonymous.body.constData();
    const auto ordinary = as(user.token, "GET", kConfig);
    ASSERT_EQ(200, ordinary.status) << ordinary.body.constData();
    // Being logged in adds nothing: an ordinary user gets exactly the guest's form.
    EXPECT_EQ(jsonObject(anonymous), jsonObject(ordinary));

    const QJsonObject guest = jsonObject(anonymous);
    EXPECT_EQ((QSet<QString>{"external_url", "server_name", "authentication"}), keys(guest));
    const QJsonObject guestAuthentication = guest.value("authentication").toObject();
    EXPECT_EQ((QSet<QString>{"saml", "password", "qr_code"}), keys(guestAuthentication));
    // The password rules are shown to guests, but without the history count and the maximum age.
    // The history count is checked below in the administrator's form.
    EXPECT_FALSE(guestAuthentication.value("password").toObject().contains("password_history_count"));
    EXPECT_FALSE(guestAuthentication.value("password").toObject().contains("max_password_age"));

    const auto admin = asAdmin("GET", kConfig);
    ASSERT_EQ(200, admin.status) << admin.body.constData();
    const QJsonObject form = jsonObject(admin);
    EXPECT_EQ((QSet<QString>{"access", "external_url", "server_name", "authentication", "email", "canvas"}), keys(form));
    // Only the administrator's form has this field; the key set of the guest form above excludes
    // it.
    EXPECT_EQ("rw", form.value("access").toString());
    const QJsonObject authentication = form.value("authentication").toObject();
    EXPECT_EQ((QSet<QString>{"saml", "domain_allow_list", "require_admin_approval", "qr_code", "password"}),
              keys(authentication));
    EXPECT_TRUE(authentication.value("password").toObject().contains("password_history_count"));
    // Without presets the field is an empty array, not absent.
    EXPECT_EQ(QJsonArray(), form.value("canvas").toObject().value("default_pen_color_presets").toArray());
    // Searches the raw bodies, so the name would be found at any depth. Pointers are used to avoid
    // copying the responses.
    for (const auto* response : {&anonymous, &ordinary, &admin})
        EXPECT_FALSE(response->body.contains("smtp_password")) << response->body.constData();

    // The configuration can be read but not streamed, and the answer names the operation that is
    // not supported.
    const auto stream = asAdmin("GET", kConfig + "?subscribe=true");
    EXPECT_EQ(500, stream.status);
    EXPECT_TRUE(stream.body.contains("ServerConfigModel doesn't support subscribeElementList method"))
        << stream.body.constData();
}

// Sends a row of refused changes and then one accepted change, so the settings at the end can come
// only from the last row.
TEST_F(ServerConfigTest, ChangesAreValidatedAsAWholeAndApplied)
{
    struct Case {
        QByteArray body;
        int status;
        QString text; // in the answer
    };
    // The first row joins a valid name with a bad port, to show that nothing is applied when one
    // field is wrong. The last row is the only valid one and must stay last, since the loop
    // expects an unchanged name after each refusal. It also uses lenient forms: a minimum length
    // given as text, a security mode in capitals and a URL without a scheme.
    const std::vector<Case> cases{
        {R"({"server_name":"Renamed","email":{"smtp_port":"x"}})", 400, "email smtp_port is not an integer"},
        {R"({"server_name":7})", 400, "server_name is not a string"},
        {R"({"external_url":7})", 400, "external_url is not a string"},
        {R"({"external_url":""})", 400, "external_url is not a valid url"},
        {R"({"authentication":[]})", 400, "authentication JSON field is not an object"},
        {R"({"authentication":{"saml":true}})", 400, "saml JSON is not an object"},
        {R"({"authentication":{"saml":{"enabled":"yes"}}})", 400, "saml enabled is not a boolean"},
        {R"({"authentication":{"saml":{"acs_url":"https://elsewhere"}}})", 400, "saml acs_url is read only"},
        {R"({"authentication":{"password":{"min_length":-1}}})", 400, "min_length is not unsigned integer"},
        {R"({"authentication":{"password":{"min_length":"abc"}}})", 400, "min_length is not integer"},
        {R"({"authentication":{"password":{"max_sequence":true}}})", 400, "max_sequence is not integer"},
        {R"({"authentication":{"password":{"password_history_count":"abc"}}})", 400,
         "password_history_count is not unsigned integer"},
        {R"({"authentication":{"password":{"max_password_age":-1}}})", 400, "max_password_age is not unsigned integer"},
        {R"({"authentication":{"domain_allow_list":"a.org"}})", 400, "domain_allow_list JSON is not an array"},
        {R"({"authentication":{"domain_allow_list":["a.org",3]}})", 400, "domain_allow_list member is not a string"},
        {R"({"authentication":{"require_admin_approval":1}})", 400, "require_admin_approval is not a boolean"},
        {R"({"authentication":{"qr_code":true}})", 400, "qr_code is not an object"},
        {R"({"authentication":{"qr_code":{"enabled":0}}})", 400, "qr_code enabled is not a boolean"},
        {R"({"email":"none"})", 400, "email JSON field is not an object"},
        {R"({"email":{"smtp_host":1}})", 400, "email smtp_host is not a string"},
        {R"({"email":{"smtp_security":"ssl"}})", 400, "email smtp_security ssl is not one of none, starttls, tls"},
        {R"({"email":{"smtp_allow_self_signed_certificates":"no"}})", 400,
         "email smtp_allow_self_signed_certificates is not a boolean"},
        {R"({"email":{"mail_sender_name":false}})", 400, "email mail_sender_name is not a string"},
        {R"({"canvas":3})", 400, "canvas JSON field is not an object"},
        {R"({"canvas":{"default_note_background_color_presets":"#ffffffff"}})", 400,
         "canvas default_note_background_color_presets is not an array"},
        {R"({"server_name":"Renamed","external_url":"brevia.example.org",)"
         R"("authentication":{"password":{"min_length":"12","max_password_age":30,"exclude_username":false},)"
         R"("domain_allow_list":["example.org","example.com"],"qr_code":{"enabled":false}},)"
         R"("email":{"smtp_host":"127.0.0.1","smtp_security":"STARTTLS","smtp_port":2525,"smtp_password":"secret",)"
         R"("mail_sender_address":"brevia@example.org"}})",
         200, R"("server_name":"Renamed")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.constData());
        const auto response = asAdmin("PATCH", kConfig, c.body);
        // Not fatal, so one wrong row does not hide the results of the others.
        EXPECT_EQ(c.status, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains(c.text.toUtf8())) << response.body.constData();
        if (c.status != 200) {
            EXPECT_EQ("", server->server().settings().serverName());
        }
    }
    // A reference to the live settings, so these checks see what the accepted row stored and not
    // only what was answered.
    const auto& settings = server->server().settings();
    EXPECT_EQ("Renamed", settings.serverName());
    EXPECT_EQ("http://brevia.example.org", settings.externalURL().toString());
    // Sent as the text "12" and stored as a number, whereas "abc" was refused above.
    EXPECT_EQ(12, settings.pwdMinLength());
    EXPECT_EQ(30, settings.maxPasswordAge());
    EXPECT_FALSE(settings.pwdExcludeUsername());
    EXPECT_EQ((QStringList{"example.org", "example.com"}), settings.whiteListDomains());
    EXPECT_FALSE(settings.isQrCodeAuthEnabled());
    // "STARTTLS" was accepted in capitals, while the unknown mode "ssl" was refused.
    EXPECT_EQ(Korrin::Settings::starttls, settings.smtpSecurity());
    EXPECT_EQ(2525, settings.smtpPort());
    EXPECT_EQ("secret", settings.smtpPassword());

    // The admin form sent back as read keeps the SMTP password, which it does not hold.
    const QByteArray form = asAdmin("GET", kConfig).body;
    // The form includes fields such as "access" that describe the caller's rights, so a change
    // must accept them when they come back as they were read.
    const auto sentBack = asAdmin("PATCH", kConfig, form);
    ASSERT_EQ(200, sentBack.status) << sentBack.body.constData();
    // A missing password means no change. Treating it as empty would wipe the stored one each time
    // a client saves the form.
    EXPECT_EQ("secret", server->server().settings().smtpPassword());
    EXPECT_FALSE(sentBack.body.contains("secret"));

    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    const auto refused = as(user.token, "PATCH", kConfig, R"({"server_name":"Mine"})");
    EXPECT_EQ(403, refused.status);
    EXPECT_TRUE(refused.body.contains("This endpoint is available only for an admin user")) << refused.body.constData();
    // The refusal must come before anything is applied, so the name is read from the settings
    // again.
    EXPECT_EQ("Renamed", server->server().settings().serverName());
}

// Compares three views of one change: the answer to the PATCH, the stored setting and a later
// read.
TEST_F(ServerConfigTest, ColourPresetDefaultsAreSavedForTheNextStart)
{
    const auto response = asAdmin("PATCH", kConfig,
                                  R"({"canvas":{"default_pen_color_presets":["#ff0000ff","","#00ff00ff"]}})");
    ASSERT_EQ(200, response.status) << response.body.constData();
    const QJsonObject form = jsonObject(response);
    EXPECT_TRUE(form.value("restart_required").toBool());
    // The empty entry in the middle is left out of the answered list, so three sent values come
    // back as two.
    EXPECT_EQ((QJsonArray{"#ff0000ff", "#00ff00ff"}),
              form.value("canvas").toObject().value("default_pen_color_presets").toArray());
    // The stored text keeps the empty entry as a gap between two commas, which preserves the
    // position of the colours after it.
    EXPECT_EQ("#ff0000ff,,#00ff00ff",
              server->server().settings().value(QStringLiteral("canvas/default-pen-color-presets")).toString());
    const auto again = asAdmin("GET", kConfig);
    // The note about a restart belongs to the answer of the change itself and is not repeated by
    // later reads.
    EXPECT_FALSE(jsonObject(again).contains("restart_required"));
}

TEST_F(ServerConfigTest, TestMailAndCertificateReload)
{
    // Has to run before the mail settings are made below, as it expects them to be missing.
    const auto unconfigured = asAdmin("POST", kConfig + "/send-test-email");
    EXPECT_EQ(500, unconfigured.status);
    EXPECT_TRUE(unconfigured.body.contains("Failed to send email. Email settings are not configured."))
        << unconfigured.body.constData();

    // A local mail server takes the message, so the test needs no outside host. Its port is known
    // only at run time and is put into the body below.
    TestSupport::SmtpTestServer smtp;
    ASSERT_GT(smtp.port(), 0);
    const QByteArray email = QString(R"({"email":{"smtp_host":"127.0.0.1","smtp_port":%1,"smtp_security":"none",)"
                                     R"("mail_sender_address":"brevia@example.org","mail_sender_name":"Brevia"}})")
                                 .arg(smtp.port())
                                 .toUtf8();
    const auto configured = asAdmin("PATCH", kConfig, email);
    ASSERT_EQ(200, configured.status) << configured.body.constData();
    const auto sent = asAdmin("POST", kConfig + "/send-test-email");
    ASSERT_EQ(200, sent.status) << sent.body.constData();
    // front() needs at least one mail, so the test waits until one has been received.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !smtp.mails().empty(); }));
    // The request names no recipient; the mail goes to the address of the administrator's account.
    EXPECT_TRUE(TestSupport::headerValues(smtp.mails().front(), "To").join(",").contains("admin@example.org"));

    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    // Mail is configured and working by now, so the refusal can come only from the caller's
    // rights.
    EXPECT_EQ(403, as(user.token, "POST", kConfig + "/send-test-email").status);
    EXPECT_EQ(403, as(user.token, "POST", kConfig + "/reload-certs").status);

    // The test server runs no reverse proxy.
    const auto reload = asAdmin("POST", kConfig + "/reload-certs");
    EXPECT_EQ(400, reload.status);
    EXPECT_TRUE(reload.body.contains("Failed to reload TLS config")) << reload.body.constData();
}

} // namespace CallowayServerModelsTest

/*
 * Checks EmailSender from the validation of its settings to the mail that arrives at a local SMTP
 * test server. mailSettings() supplies a complete configuration that tests alter before passing it
 * to reset(), which must succeed before anything can be sent. Each send returns a future, and
 * outcome() turns its result into text so that success and errors can be compared alike. Delivery
 * tests then read the received envelope, headers and body back from SmtpTestServer.
 */
#include "accounts/EmailSender.h"

#include "accounts/User.h"
#include "config/Settings.h"

#include "support/SmtpTestServer.h"
#include "support/TraceCapture.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

using Korrin::EmailSender;
using Korrin::Settings;
using TestSupport::SmtpServerOptions;
using TestSupport::SmtpTestServer;

namespace {

// These settings pass validation as they stand, so a test changes just the option it is about. The
// sender name and the external URL reappear in the expected subjects, texts and links.
Settings mailSettings(int port)
{
    Settings settings;
    settings.setSmtpHost(QStringLiteral("127.0.0.1"));
    settings.setSmtpPort(port);
    settings.setMailSenderAddress(QStringLiteral("noreply@brevia.test"));
    settings.setMailSenderName(QStringLiteral("Brevia Haven"));
    settings.setExternalURL(QUrl(QStringLiteral("https://brevia.example.test")));
    return settings;
}

Korrin::User ada()
{
    Korrin::User user;
    user.id = 1001;
    user.fullName = QStringLiteral("Ada Lovelace");
    user.email = QStringLiteral("ada@example.test");
    return user;
}

// What a send future ended with: empty on success, else the error's text.
std::string outcome(Futures::Future<Futures::Unit> future)
{
    try {
        // The wait is limited to 60 seconds, so a stalled connection does not hold up the test run
        // indefinitely.
        std::move(future).get(std::chrono::seconds(60));
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

QString body(const QJsonObject& mail)
{
    return mail.value(QLatin1String("body")).toString();
}

} // namespace

// change edits the complete settings, and reason is both the expected validation text and the text
// looked for in the trace.
struct ValidationCase {
    const char* name;
    std::function<void(Settings&)> change;
    const char* reason; // empty when usable
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const ValidationCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmailSenderValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(EmailSenderValidation, decidesWhetherMailSettingsAreUsable)
{
    Settings settings = mailSettings(25);
    GetParam().change(settings);
    const EmailSender::Validation validation = EmailSender::validateSettings(settings);
    // A zero first character means an empty reason, which stands for usable settings.
    EXPECT_EQ(validation.usable, *GetParam().reason == 0);
    EXPECT_EQ(validation.reason.toStdString(), GetParam().reason);

    // The capture must exist before reset() is called, since the reason is expected in the trace
    // exactly once for unusable settings.
    TestSupport::TraceCapture trace;
    EmailSender sender;
    // reset() has to reach the same verdict as validateSettings(), and isConfigured() has to
    // report it afterwards.
    EXPECT_EQ(sender.reset(settings), validation.usable);
    EXPECT_EQ(sender.isConfigured(), validation.usable);
    if (!validation.usable) {
        EXPECT_EQ(trace.count(GetParam().reason), 1) << trace.text().toStdString();
    }
}

// The host is tested for emptiness alone, so a single blank passes. The reply-to address is
// optional, but a reply-to name without an address is refused as malformed. The last lambda uses
// the case name as the test name, so names must be unique and made of characters GoogleTest
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Settings, EmailSenderValidation,
    ::testing::Values(
        ValidationCase{"complete", [](Settings&) {}, ""},
        ValidationCase{"noHost", [](Settings& s) { s.setSmtpHost(QString()); },
                       "Configuration option 'smtp/host' is empty, email sending is disabled"},
        ValidationCase{"blankHostCountsAsSet", [](Settings& s) { s.setSmtpHost(QStringLiteral(" ")); }, ""},
        ValidationCase{"noSender", [](Settings& s) { s.setMailSenderAddress(QString()); },
                       "Configuration option 'mail/sender-address' is empty, email sending is disabled"},
        ValidationCase{"senderWithoutAt", [](Settings& s) { s.setMailSenderAddress(QStringLiteral("noreply")); },
                       "Configuration option 'mail/sender-address' is malformed, email sending is disabled"},
        ValidationCase{"senderWithTwoAts", [](Settings& s) { s.setMailSenderAddress(QStringLiteral("a@b@c")); },
                       "Configuration option 'mail/sender-address' is malformed, email sending is disabled"},
        ValidationCase{"replyToNameWithoutAddress", [](Settings& s) { s.setMailReplyToName(QStringLiteral("Desk")); },
                       "Configuration option 'mail/reply-to-address' is malformed, email sending is disabled"},
        ValidationCase{"replyToMalformed", [](Settings& s) { s.setMailReplyToAddress(QStringLiteral("desk@")); },
                       "Configuration option 'mail/reply-to-address' is malformed, email sending is disabled"},
        ValidationCase{"replyToGiven", [](Settings& s) { s.setMailReplyToAddress(QStringLiteral("desk@brevia.test")); },
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmailSender, emailAddressNeedsExactlyOneAtBetweenNonEmptyParts)
{
    // " @ " is accepted because blanks count as non-empty parts: the check looks at the position
    // and number of the @ signs, not at the characters around them.
    for (const char* good : {"a@b", "ada@example.test", " @ "})
        EXPECT_TRUE(EmailSender::isValidEmailAddress(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "ada", "@example.test", "ada@", "a@b@c", "@"})
        EXPECT_FALSE(EmailSender::isValidEmailAddress(QString::fromUtf8(bad))) << bad;
}

TEST(EmailSender, everySendFailsAtOnceWhileNotConfigured)
{
    EmailSender sender;
    const std::string notConfigured = "Failed to send email. Email settings are not configured.";
    EXPECT_EQ(outcome(sender.sendTestEmail(ada())), notConfigured);
    EXPECT_EQ(outcome(sender.sendPasswordResetMessage(ada(), QStringLiteral("t"))), notConfigured);
    EXPECT_EQ(outcome(sender.sendMessage(Email::Address{QStringLiteral("a@b"), QString()}, QStringLiteral("s"),
                                         QStringLiteral("c"))),
              notConfigured);

    // Unusable settings on a configured sender leave it not configured.
    Settings settings = mailSettings(25);
    ASSERT_TRUE(sender.reset(settings));
    settings.setSmtpHost(QString());
    // A failed reset does not keep the earlier working configuration, so the next send must fail
    // as well.
    EXPECT_FALSE(sender.reset(settings));
    // The earlier checks compared the text; this one pins the exception type. Any other type would
    // escape the handler and fail the test.
    try {
        std::move(sender.sendTestEmail(ada())).get(std::chrono::seconds(10));
        FAIL() << "sent without configuration";
    } catch (const EmailSender::NotConfiguredError&) {
    }
}

TEST(EmailSender, aMessageWithoutRecipientIsRefusedBeforeItIsQueued)
{
    EmailSender sender;
    ASSERT_TRUE(sender.reset(mailSettings(1))); // nothing listens on port 1: a queued mail would fail otherwise
    Email::Message message;
    message.setSubject(QStringLiteral("s"));
    // A Cc address alone does not count as a recipient.
    message.addRecipient(Email::Address{QStringLiteral("cc@example.test"), QString()}, Email::Message::Cc);
    EXPECT_EQ(outcome(sender.sendMessage(std::move(message))), "Failed to send message: Message has no recipient address");
}

// Gives each test its own server and sender. Members are destroyed in reverse order, so the sender
// goes first, while the server it talks to still exists.
class EmailSenderDelivery : public ::testing::Test {
protected:
    SmtpTestServer server;
    EmailSender sender;

    void SetUp() override
    {
        // The port comes from the running server. Reply-to is set here because mailSettings()
        // leaves it out, and the delivery tests expect it in the headers.
        Settings settings = mailSettings(server.port());
        settings.setMailReplyToAddress(QStringLiteral("desk@brevia.test"));
        settings.setMailReplyToName(QStringLiteral("Help Desk"));
        ASSERT_TRUE(sender.reset(settings));
    }

    // Returns the single mail received. A wrong count is recorded without stopping the test, so
    // the empty case needs its own result: calling front() on an empty list would be undefined.
    QJsonObject onlyMail()
    {
        const auto mails = server.mails();
        EXPECT_EQ(mails.size(), 1u);
        return mails.empty() ? QJsonObject() : mails.front();
    }
};

TEST_F(EmailSenderDelivery, accountMailsCarryTheirSubjectsLinksAndRecipients)
{
    struct Mail {
        // Sending is deferred to a function so that each mail leaves when the loop reaches it, and
        // not while the table is built.
        std::function<Futures::Future<Futures::Unit>()> send;
        QString subject;
        QString to;
        QString body;
    };
    const Korrin::User user = ada();
    const QString url = QStringLiteral("https://brevia.example.test");
    // The address change is the one mail that goes to an address other than the user's own: it is
    // sent to the new address, which is the one to be confirmed, while the greeting and the To
    // header keep the user's name. Line ends are expected as CRLF.
    const std::vector<Mail> cases = {
        {[&] { return sender.sendNewUserConfirmMessage(user, QStringLiteral("tok+1")); },
         QStringLiteral("Confirm your email address for Brevia Haven"), user.email,
         QStringLiteral("Hi Ada Lovelace\r\n\r\nThank you for registering to Brevia Haven. Please open the link below to "
                        "confirm your email address and activate your account.\r\n\r\n") +
             url + QStringLiteral("/users/confirm-new-user?token=tok+1\r\n")},
        {[&] { return sender.sendEmailChangeConfirmMessage(user, QStringLiteral("new@example.test"), QStringLiteral("t2")); },
         QStringLiteral("Confirm your new email address for Brevia Haven"), QStringLiteral("new@example.test"),
         QStringLiteral("Hi Ada Lovelace\r\n\r\nYou asked to change your email address to new@example.test.\r\n\r\n"
                        "Please open the link below to confirm this new email address.\r\n\r\n") +
             url + QStringLiteral("/users/confirm-new-email?token=t2\r\n")},
        {[&] { return sender.sendPasswordResetMessage(user, QStringLiteral("t3")); },
         QStringLiteral("Reset your Brevia Haven password"), user.email,
         QStringLiteral("Hi Ada Lovelace\r\n\r\nYou can reset your password using this link: ") + url +
             QStringLiteral("/users/password/reset?token=t3\r\n\r\nIf you didn't request a password reset, you can just "
                            "ignore this email.\r\n")},
        {[&] { return sender.sendTestEmail(user); }, QStringLiteral("Brevia test"), user.email,
         QStringLiteral("This is a test email sent by Brevia\r\nBrevia URL: ") + url},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].subject.toStdString());
        ASSERT_EQ(outcome(cases[i].send()), "");
        const auto mails = server.mails();
        // The server keeps earlier mails, so after the send with index i it must hold i + 1, for
        // example 3 after index 2, and the newest is the last. The test stops here on a mismatch,
        // because back() needs at least one mail.
        ASSERT_EQ(mails.size(), i + 1);
        const QJsonObject& mail = mails.back();
        EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("Subject")), QStringList{cases[i].subject});
        // This is the recipient from the SMTP envelope, which decides the delivery; the To header
        // checked next is only part of the message.
        EXPECT_EQ(TestSupport::strings(mail.value(QLatin1String("rcpt_tos"))), QStringList{cases[i].to});
        EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("To")),
                  QStringList{QStringLiteral("Ada Lovelace <%1>").arg(cases[i].to)});
        EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("From")),
                  QStringList{QStringLiteral("Brevia Haven <noreply@brevia.test>")});
        EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("Reply-To")),
                  QStringList{QStringLiteral("Help Desk <desk@brevia.test>")});
        EXPECT_EQ(body(mail), cases[i].body);
    }
}

// The sender and reply-to from the settings are defaults, and a message that brings its own keeps
// them. An address without a name appears bare, without angle brackets, and the configured sender
// name is not added to it.
TEST_F(EmailSenderDelivery, aCallersOwnSenderAndReplyToAreKept)
{
    Email::Message message;
    message.setSubject(QStringLiteral("Own"));
    message.setContent(QStringLiteral("x\r\n"));
    message.addRecipient(Email::Address{QStringLiteral("to@example.test"), QString()}, Email::Message::To);
    message.setSender(Email::Address{QStringLiteral("me@example.test"), QString()});
    message.setReplyTo(Email::Address{QStringLiteral("mine@example.test"), QStringLiteral("Mine")});
    ASSERT_EQ(outcome(sender.sendMessage(std::move(message))), "");
    const QJsonObject mail = onlyMail();
    EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("From")), QStringList{QStringLiteral("me@example.test")});
    EXPECT_EQ(TestSupport::headerValues(mail, QStringLiteral("Reply-To")),
              QStringList{QStringLiteral("Mine <mine@example.test>")});
}

TEST(EmailSender, aRefusedSendCarriesTheMailLibrarysReason)
{
    SmtpServerOptions options;
    // The server expects the password "right" while the client is given another, so the connection
    // works and the login is what fails.
    options.user = QStringLiteral("mailer");
    options.password = QStringLiteral("right");
    SmtpTestServer server(options);
    Settings settings = mailSettings(server.port());
    settings.setSmtpUsername(QStringLiteral("mailer"));
    settings.setSmtpPassword(QStringLiteral("wrong-secret"));
    EmailSender sender;
    ASSERT_TRUE(sender.reset(settings));
    // Captures every trace level, so the later check covers detailed output too: the password must
    // not appear in it.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    try {
        std::move(sender.sendTestEmail(ada())).get(std::chrono::seconds(60));
        FAIL() << "sent with a wrong password";
    } catch (const EmailSender::SendMessageError& e) {
        // Just the beginning of the message is compared, which leaves room for further detail
        // after it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("SMTP authentication failed")) << e.what();
    }
    EXPECT_EQ(trace.count("wrong-secret"), 0);
    EXPECT_TRUE(server.mails().empty());
}

// delivered is the expected result for a server with a self-signed certificate; it decides whether
// an error or exactly one mail is expected.
struct SecurityCase {
    const char* name;
    Settings::SMTPSecurity security;
    bool allowSelfSigned;
    bool delivered;
};

void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmailSenderSecurity : public ::testing::TestWithParam<SecurityCase> {};

// The server's certificate is self-signed: it is accepted only when the setting allows it, and the
// security setting picks the matching way of starting TLS.
TEST_P(EmailSenderSecurity, securitySettingPicksTheConnectionAndSelfSignedCertificatesNeedConsent)
{
    const SecurityCase& c = GetParam();
    // The server is started in the same security mode as the client, so the certificate setting is
    // what separates delivery from refusal.
    SmtpTestServer server(SmtpServerOptions::with(Settings::smtpSecurityToString(c.security)));
    Settings settings = mailSettings(server.port());
    settings.setSmtpSecurity(c.security);
    settings.setSmtpAllowSelfSignedCertificates(c.allowSelfSigned);
    EmailSender sender;
    ASSERT_TRUE(sender.reset(settings));
    const std::string result = outcome(sender.sendTestEmail(ada()));
    EXPECT_EQ(result.empty(), c.delivered) << result;
    const auto mails = server.mails();
    // A refused certificate must stop the send before the server has accepted a mail, so an error
    // text alone is not enough.
    ASSERT_EQ(mails.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        // The server's own record confirms that the mail came over TLS and did not fall back to
        // plain text.
        EXPECT_TRUE(mails.front().value(QLatin1String("tls")).toBool());
    }
}

// Covers both ways of starting TLS, each with and without consent to self-signed certificates. In
// either mode, delivery depends on the consent alone.
INSTANTIATE_TEST_SUITE_P(Tls, EmailSenderSecurity,
                         ::testing::Values(SecurityCase{"starttlsAllowed", Settings::starttls, true, true},
                                           SecurityCase{"starttlsRefused", Settings::starttls, false, false},
                                           SecurityCase{"tlsAllowed", Settings::tls, true, true},
                                           SecurityCase{"tlsRefused", Settings::tls, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// STARTTLS and implicit TLS against a server with a certificate minted for the test.
#include "PostwickTestSupport.h"

using namespace PostwickTest;

namespace {

// A mismatch of the host name is not in this list, and the test with the wrong certificate host
// relies on that.
const QList<QSslError::SslError> kSelfSigned{QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain};

// Pairs the server's mode with the client setting that fits it; security is the server's option
// and encryption the sender's.
struct TlsCase {
    const char* label;
    const char* security;
    Email::Sender::EncryptionType encryption;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.label;
}

class PostwickTls : public ::testing::TestWithParam<TlsCase> {};

// The same server and sender are used twice and only the list of ignored errors changes, so that
// list alone decides between refusal and delivery.
TEST_P(PostwickTls, SelfSignedCertificateIsAcceptedOnlyWhenItsErrorsAreIgnored)
{
    SmtpTestServer server(SmtpServerOptions::with(GetParam().security));
    auto sender = makeSender(server, GetParam().encryption);

    const Email::Sender::SendStatus refused = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.error.startsWith("TLS certificate of the SMTP server refused")) << refused.error.toStdString();
    // The refusal comes before any mail is handed over, not after it.
    EXPECT_TRUE(server.mails().empty());

    // Takes effect for the mail queued next, without a new sender.
    sender->setIgnoredSslErrors(kSelfSigned);
    const Email::Sender::SendStatus accepted =
        send(*sender, makeMessage(*sender, QStringLiteral("to@example.test"), QStringLiteral("Über TLS")));
    ASSERT_TRUE(accepted.success) << accepted.error.toStdString();
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    // This is the server's view of the session, so it shows that the mail really came in
    // encrypted.
    EXPECT_TRUE(mails[0]["tls"].toBool());
    EXPECT_EQ(headerValues(mails[0], "Subject"), QStringList{"Über TLS"});
    EXPECT_EQ(mails[0]["body"].toString(), "Body\r\n");
}

TEST_P(PostwickTls, IgnoringSelfSignedErrorsStillRefusesAWrongHostName)
{
    SmtpServerOptions options = SmtpServerOptions::with(GetParam().security);
    options.certHost = QStringLiteral("mail.elsewhere.test");
    SmtpTestServer server(options);
    auto sender = makeSender(server, GetParam().encryption);
    sender->setIgnoredSslErrors(kSelfSigned);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    EXPECT_TRUE(status.error.startsWith("TLS certificate of the SMTP server refused")) << status.error.toStdString();
    EXPECT_TRUE(server.mails().empty());
}

// Both tests of the fixture run in both modes, which makes four tests.
INSTANTIATE_TEST_SUITE_P(Modes, PostwickTls,
                         ::testing::Values(TlsCase{"StartTls", "starttls", Email::Sender::StartTls},
                                           TlsCase{"ImplicitTls", "tls", Email::Sender::Tls}),
                         [](const auto& info) { return std::string(info.param.label); });

// The server runs with its default options and does not offer STARTTLS. A sender set to StartTls
// must then give up and not fall back to sending in plain text.
TEST(PostwickTlsRefusal, StartTlsIsNeverSkippedWhenTheServerDoesNotOfferIt)
{
    SmtpTestServer server;
    auto sender = makeSender(server, Email::Sender::StartTls);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error, "SMTP server does not offer STARTTLS");
    EXPECT_TRUE(server.mails().empty());
}

// With implicit TLS the client expects a handshake from the first byte, but this server speaks
// plain SMTP.
TEST(PostwickTlsRefusal, ImplicitTlsToAPlainServerFailsWithoutHanging)
{
    SmtpTestServer server;
    auto sender = makeSender(server, Email::Sender::Tls);
    // With these errors ignored, a self-signed certificate cannot be the reason for the failure.
    sender->setIgnoredSslErrors(kSelfSigned);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    // Only the presence of a text is checked, not its wording.
    EXPECT_FALSE(status.error.isEmpty());
    EXPECT_TRUE(server.mails().empty());
}

} // namespace

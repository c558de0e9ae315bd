// AUTH PLAIN, the AUTH LOGIN fallback, and the password kept out of texts and traces.
#include "PostwickTestSupport.h"
#include "support/TraceCapture.h"

using namespace PostwickTest;

namespace {

const QString kUser = QStringLiteral("mailer");
const QString kPassword = QStringLiteral("s3cret-pässword");

SmtpServerOptions authServer(const QString& security, const QStringList& excludeAuth = {})
{
    SmtpServerOptions options = SmtpServerOptions::with(security);
    options.user = kUser;
    options.password = kPassword;
    options.excludeAuth = excludeAuth;
    return options;
}

struct AuthCase {
    const char* label;
    const char* security;
    Email::Sender::EncryptionType encryption;
    QStringList excludeAuth;
    const char* mechanism;
};

void PrintTo(const AuthCase& c, std::ostream* os)
{
    *os << c.label;
}

class PostwickAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(PostwickAuth, AuthenticatesWithTheOfferedMechanism)
{
    const AuthCase& c = GetParam();
    SmtpTestServer server(authServer(c.security, c.excludeAuth));
    auto sender = makeSender(server, c.encryption);
    sender->setIgnoredSslErrors({QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain});
    sender->setSmtpUsername(kUser);
    sender->setSmtpPassword(kPassword);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    ASSERT_TRUE(status.success) << status.error.toStdString();
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(strings(mails[0]["auth"]), (QStringList{c.mechanism, kUser}));
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, PostwickAuth,
    ::testing::Values(AuthCase{"PlainOverPlainConnection", "none", Email::Sender::None, {}, "PLAIN"},
                      AuthCase{"PlainAfterStartTls", "starttls", Email::Sender::StartTls, {}, "PLAIN"},
                      AuthCase{"PlainOverImplicitTls", "tls", Email::Sender::Tls, {}, "PLAIN"},
                      AuthCase{"LoginWhenPlainIsNotOffered", "none", Email::Sender::None, {"PLAIN"}, "LOGIN"},
                      AuthCase{"LoginAfterStartTls", "starttls", Email::Sender::StartTls, {"PLAIN"}, "LOGIN"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PostwickAuthRefusal, WrongPasswordFailsWithoutShowingOrTracingThePassword)
{
    const QString wrong = QStringLiteral("wrong-Pa55word");
    for (const QStringList& exclude : {QStringList{}, QStringList{"PLAIN"}}) {
        SCOPED_TRACE(exclude.join(',').toStdString());
        SmtpTestServer server(authServer("none", exclude));
        TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
        auto sender = makeSender(server);
        sender->setSmtpUsername(kUser);
        sender->setSmtpPassword(wrong);
        const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
        EXPECT_FALSE(status.success);
        EXPECT_TRUE(status.error.startsWith("SMTP authentication failed: 535")) << status.error.toStdString();
        const QByteArray plainForm = QByteArray('\0' + kUser.toUtf8() + '\0' + wrong.toUtf8()).toBase64();
        for (const QByteArray& secret : {wrong.toUtf8(), wrong.toUtf8().toBase64(), plainForm}) {
            EXPECT_FALSE(status.error.toUtf8().contains(secret));
            EXPECT_FALSE(trace.text().contains(secret));
        }
        EXPECT_TRUE(trace.text().contains("SMTP authentication failed"));
        EXPECT_TRUE(server.mails().empty());
    }
}

TEST(PostwickAuthRefusal, NoUserNameMeansNoAuthentication)
{
    SmtpTestServer server(authServer("none"));
    auto sender = makeSender(server);
    sender->setSmtpPassword(kPassword);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    ASSERT_TRUE(status.success) << status.error.toStdString();
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0]["auth"].isNull());
}

TEST(PostwickAuthRefusal, AServerWithoutAuthIsAnErrorWhenAUserNameIsSet)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    sender->setSmtpUsername(kUser);
    sender->setSmtpPassword(kPassword);
    const Email::Sender::SendStatus status = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error, "SMTP server offers neither AUTH PLAIN nor AUTH LOGIN");
}

} // namespace

// A server that refuses, stalls or drops gives a failed status with a clear text, and the mail
// queued behind it still goes out.
#include "PostwickTestSupport.h"

#include <QTcpServer>

using namespace PostwickTest;

namespace {

// The recipient address picks the fault the test server plays, and error is the complete status
// text expected for it.
struct FaultCase {
    const char* label;
    const char* recipient;
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase; otherwise a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.label;
}

class PostwickFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PostwickFault, FailsWithItsReasonAndTheNextQueuedMailIsSent)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    // The stall case names this time in its expected text ("within 1000 ms"), so the two must
    // change together.
    sender->setReplyTimeout(std::chrono::milliseconds(1000));
    // Both mails are queued before the first status is awaited, so the second really stands behind
    // the failing one.
    auto failing = sender->queueMessage(makeMessage(*sender, QString::fromLatin1(GetParam().recipient), QStringLiteral("first")));
    auto next = sender->queueMessage(makeMessage(*sender, QStringLiteral("next@example.test"), QStringLiteral("second")));

    const Email::Sender::SendStatus failed = std::move(failing).get(std::chrono::seconds(60));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, QString::fromLatin1(GetParam().error));
    const Email::Sender::SendStatus sent = std::move(next).get(std::chrono::seconds(60));
    EXPECT_TRUE(sent.success) << sent.error.toStdString();

    const auto mails = server.mails();
    // Only the second mail is on record, also in the cases where the first fails after its data
    // has been sent.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(strings(mails[0]["rcpt_tos"]), QStringList{"next@example.test"});
    EXPECT_EQ(headerValues(mails[0], "Subject"), QStringList{"second"});
}

// The first case fails at RCPT TO, the other three only after the end of DATA. The labels become
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, PostwickFault,
    ::testing::Values(
        FaultCase{"RecipientRefused", "refuse@example.test",
                  "SMTP server refused RCPT TO:<refuse@example.test>: 550 5.1.1 Mailbox refused"},
        FaultCase{"MessageRejected", "reject@example.test", "SMTP server refused the message: 554 5.6.0 Message rejected"},
        FaultCase{"NoReplyToTheMessage", "stall@example.test",
                  "SMTP server did not answer within 1000 ms while waiting for the reply to the end of DATA"},
        FaultCase{"DroppedAfterTheData", "drop@example.test",
                  "SMTP server closed the connection while waiting for the reply to the end of DATA"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PostwickUnreachable, ClosedPortFailsAndALaterMailToALiveServerSucceeds)
{
    // Listening on port 0 lets the system choose a free port. Closing the listener leaves a port
    // that refuses connections, and the number must be read before that, as serverPort gives 0
    // once the server has stopped listening.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int port = closed.serverPort();
    closed.close();

    SmtpTestServer server;
    auto sender = makeSender(server);
    sender->setSmtpPort(port);
    const Email::Sender::SendStatus refused = send(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("SMTP connection to 127.0.0.1:%1 failed").arg(port)))
        << refused.error.toStdString();

    // The same sender is used again, which shows that a failed connection does not leave it
    // unusable.
    sender->setSmtpPort(server.port());
    EXPECT_TRUE(send(*sender, makeMessage(*sender, QStringLiteral("to@example.test"))).success);
    EXPECT_EQ(server.mails().size(), 1u);
}

TEST(PostwickUnreachable, UnknownHostFails)
{
    Email::Sender sender;
    // The top-level domain .invalid is reserved and does not resolve, so the failure comes from
    // the name lookup.
    sender.setSmtpHost(QStringLiteral("no-such-host.invalid"));
    sender.setEmailSenderAddress(QStringLiteral("noreply@brevia.test"));
    const Email::Sender::SendStatus status = send(sender, makeMessage(sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    // No port was set, so the 25 in the text is the sender's default.
    EXPECT_TRUE(status.error.startsWith("SMTP connection to no-such-host.invalid:25 failed")) << status.error.toStdString();
}

} // namespace

// Replies no real server sends (garbage, silence, surplus, oversize) against a scripted peer on the
// test's own thread, and the sender's destruction while a mail is in progress.
#include "PostwickTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>

using namespace PostwickTest;

namespace {

// Answers each command by its first word from a table; DATA content is answered at its end line.
class ScriptedSmtpServer {
public:
    // The server has no thread of its own: connections and commands are handled only while the
    // test's thread processes events.
    ScriptedSmtpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Takes all pending connections, as several may be waiting by the time the signal is
            // handled.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                // An empty greeting sends nothing, which is how a script plays a silent server.
                socket->write(greeting);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onReadyRead(socket); });
            }
        });
    }

    int port() const { return m_server.serverPort(); }

    QByteArray greeting = "220 scripted ESMTP\r\n";
    // Keyed by the first word of a command in upper case, with "." for the end of the DATA
    // content. Removing an entry makes the server stay silent on that command.
    std::map<QByteArray, QByteArray> replies{{"EHLO", "250-scripted\r\n250 8BITMIME\r\n"},
                                             {"MAIL", "250 OK\r\n"},
                                             {"RCPT", "250 OK\r\n"},
                                             {"DATA", "354 go ahead\r\n"},
                                             {".", "250 accepted\r\n"},
                                             {"QUIT", "221 bye\r\n"}};
    int connections = 0;
    QByteArray data; // every DATA payload received, end lines included

private:
    // Splits the input into lines and answers each one. The buffer and the DATA state belong to
    // the server and not to the socket, so it can follow one conversation at a time.
    void onReadyRead(QTcpSocket* socket)
    {
        m_buffer += socket->readAll();
        int end;
        // Only complete lines are taken; a part without its CR LF stays in the buffer until more
        // arrives.
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (m_inData) {
                data += line + "\r\n";
                if (line != ".")
                    continue;
                // The end line leaves DATA mode and falls through to the lookup below, where it
                // finds the reply stored under ".".
                m_inData = false;
            }
            const QByteArray word = line.split(' ').front().toUpper();
            m_inData = word == "DATA";
            const auto reply = replies.find(word);
            if (reply != replies.end())
                socket->write(reply->second);
        }
    }

    QTcpServer m_server;
    QByteArray m_buffer;
    bool m_inData = false;
};

// Runs this thread's events, where the scripted server lives, until the status is in.
Email::Sender::SendStatus sendWhileServing(Email::Sender& sender, Email::Message message)
{
    // A blocking get at this point would stop the scripted server too, as it needs this thread's
    // events, and the mail would run into its reply time-out.
    auto status = sender.queueMessage(std::move(message));
    QDeadlineTimer deadline(30000);
    while (!status.isReady() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // GoogleTest reports the exception as a failure of the running test, so a sender that hangs
    // does not hang the whole run.
    if (!status.isReady())
        throw std::runtime_error("no status within 30 s");
    return std::move(status).get();
}

std::unique_ptr<Email::Sender> makeScriptedSender(const ScriptedSmtpServer& server)
{
    auto sender = std::make_unique<Email::Sender>();
    sender->setSmtpHost(QStringLiteral("127.0.0.1"));
    sender->setSmtpPort(server.port());
    sender->setEmailSenderAddress(QStringLiteral("noreply@brevia.test"));
    // The expected texts of the silent cases contain this 500 ms. The encryption is left at its
    // default, None, which is all the scripted server can speak.
    sender->setReplyTimeout(std::chrono::milliseconds(500));
    return sender;
}

// The script changes the server's greeting or replies, and error is the complete status text that
// must follow.
struct ScriptCase {
    const char* label;
    std::function<void(ScriptedSmtpServer&)> script;
    const char* error;
};

void PrintTo(const ScriptCase& c, std::ostream* os)
{
    *os << c.label;
}

class PostwickScripted : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PostwickScripted, OddRepliesFailWithAClearText)
{
    ScriptedSmtpServer server;
    // Has to run before the sender connects, since the greeting is written as soon as the
    // connection is taken.
    GetParam().script(server);
    auto sender = makeScriptedSender(server);
    const Email::Sender::SendStatus status = sendWhileServing(*sender, makeMessage(*sender, QStringLiteral("to@example.test")));
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error, QString::fromLatin1(GetParam().error));
}

// In a reply, a code followed by "-" announces another line and a code followed by a space ends
// it. So "250-one" then "251 two" is one reply with two codes, while "250 one" then "250 two" is a
// whole reply and one that nobody asked for. The endless line sends 70000 letters without a line
// end and must fail as malformed, not by running out of time.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PostwickScripted,
    ::testing::Values(
        ScriptCase{"GarbageGreeting", [](ScriptedSmtpServer& s) { s.greeting = "hello there\r\n"; },
                   "SMTP server sent a malformed reply while waiting for the greeting of the SMTP server"},
        ScriptCase{"SilentServer", [](ScriptedSmtpServer& s) { s.greeting.clear(); },
                   "SMTP server did not answer within 500 ms while waiting for the greeting of the SMTP server"},
        ScriptCase{"RefusedGreeting", [](ScriptedSmtpServer& s) { s.greeting = "554 no service here\r\n"; },
                   "SMTP server refused the connection: 554 no service here"},
        ScriptCase{"EndlessLine", [](ScriptedSmtpServer& s) { s.greeting = "220 " + QByteArray(70000, 'x'); },
                   "SMTP server sent a malformed reply while waiting for the greeting of the SMTP server"},
        ScriptCase{"MixedCodesInOneReply", [](ScriptedSmtpServer& s) { s.replies["EHLO"] = "250-one\r\n251 two\r\n"; },
                   "SMTP server sent a malformed reply while waiting for the reply to EHLO"},
        ScriptCase{"SurplusReply", [](ScriptedSmtpServer& s) { s.replies["EHLO"] = "250 one\r\n250 two\r\n"; },
                   "SMTP server sent an unexpected reply: 250 two"},
        ScriptCase{"SilentAfterMailFrom", [](ScriptedSmtpServer& s) { s.replies.erase("MAIL"); },
                   "SMTP server did not answer within 500 ms while waiting for the reply to MAIL FROM:<noreply@brevia.test>"},
        ScriptCase{"DataRefused", [](ScriptedSmtpServer& s) { s.replies["DATA"] = "451 try later\r\n"; },
                   "SMTP server refused DATA: 451 try later"}),
    [](const auto& info) { return std::string(info.param.label); });

// The greeting and the EHLO reply have three lines each. A client that took the first line for the
// whole reply would treat the next one as surplus and fail.
TEST(PostwickScriptedData, RepliesSplitIntoSingleBytesAndMultiLineRepliesAreRead)
{
    ScriptedSmtpServer server;
    server.greeting = "220-first line\r\n220-second\r\n220 last\r\n";
    server.replies["EHLO"] = "250-scripted\r\n250-SIZE 1000\r\n250 HELP\r\n";
    auto sender = makeScriptedSender(server);
    Email::Message message = makeMessage(*sender, QStringLiteral("to@example.test"), QStringLiteral("Subject"),
                                         QStringLiteral("line one\r\n.\r\n"));
    const Email::Sender::SendStatus status = sendWhileServing(*sender, std::move(message));
    ASSERT_TRUE(status.success) << status.error.toStdString();
    // One payload, ended by the one line with a single dot.
    EXPECT_TRUE(server.data.endsWith("\r\n.\r\n"));
    // The content has a line with a single dot, yet the payload contains that sequence once, at
    // its end, because the body travels as base64.
    EXPECT_EQ(server.data.count("\r\n.\r\n"), 1);
    // The first empty line ends the headers, and the encoded body follows it directly.
    EXPECT_TRUE(server.data.contains("\r\n\r\nbGluZSBvbmUNCi4NCg==\r\n"));
}

// Destroying a sender must complete every future it has handed out, for the mail in progress as
// well as for those still waiting.
TEST(PostwickScriptedData, DestroyingTheSenderEndsTheMailInProgressAndTheQueuedOnes)
{
    ScriptedSmtpServer server;
    // Without a greeting the first mail stays in progress for as long as the sender lives.
    server.greeting.clear();
    // Declared outside the inner block, so that the futures outlive the sender.
    std::vector<Futures::Future<Email::Sender::SendStatus>> statuses;
    {
        auto sender = makeScriptedSender(server);
        // Ten minutes, so the reply time-out cannot be what ends the mails.
        sender->setReplyTimeout(std::chrono::milliseconds(600000));
        for (int i = 0; i < 3; ++i)
            statuses.push_back(sender->queueMessage(makeMessage(*sender, QStringLiteral("to@example.test"))));
        QDeadlineTimer deadline(20000);
        // Waits for the connection, so that the first mail is under way and not merely queued when
        // the sender is destroyed.
        while (server.connections == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Three mails are queued but one connection exists: the others wait their turn. The end of
        // this block destroys the sender.
        ASSERT_EQ(server.connections, 1);
    }
    for (auto& status : statuses) {
        // No events are processed and nothing is awaited after the destruction, so the statuses
        // must have been set by the time the destructor returned.
        ASSERT_TRUE(status.isReady());
        const Email::Sender::SendStatus result = std::move(status).get();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, "The email sender stopped before the message was sent");
    }
}

} // namespace

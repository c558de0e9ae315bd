// Mails delivered over a plain connection to a real SMTP server: envelope, headers and body.
#include "PostwickTestSupport.h"

#include <QThread>

using namespace PostwickTest;

namespace {

// Sends one mail with every common field set and compares the server's own record of it with what
// was put in. The record is JSON: the envelope is in mail_from and rcpt_tos, and headerValues
// reads the headers in decoded form unless another key such as raw_headers is named.
TEST(PostwickDelivery, PlainMailArrivesWithEnvelopeHeadersAndBodyExactly)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    Email::Message message = sender->templateMessage();
    message.addRecipient({QStringLiteral("ada@example.test"), QStringLiteral("Ada Lovelace")});
    message.setReplyTo({QStringLiteral("help@brevia.test"), QStringLiteral("Brevia Help")});
    message.setSubject(QStringLiteral("Confirm your email address for Brevia Haven"));
    // In SMTP a line holding a single dot ends the message, and a leading dot is special too. This
    // body has both in the middle, so a transport that passed them on unprotected would cut the
    // text off or lose a dot.
    const QString body = QStringLiteral("Hi Ada\r\n\r\n.a line starting with a dot\r\n.\r\nhttps://x.test/?token=abc\r\n");
    message.setContent(body);

    const Email::Sender::SendStatus status = send(*sender, std::move(message));
    ASSERT_TRUE(status.success) << status.error.toStdString();
    EXPECT_TRUE(status.error.isEmpty());

    const auto mails = server.mails();
    // An ASSERT and not an EXPECT, because mails[0] below is only valid when the server has
    // recorded a mail.
    ASSERT_EQ(mails.size(), 1u);
    const QJsonObject& mail = mails[0];
    EXPECT_EQ(mail["mail_from"].toString(), "noreply@brevia.test");
    // The envelope holds the bare address; the display name belongs to the To header alone.
    EXPECT_EQ(strings(mail["rcpt_tos"]), QStringList{"ada@example.test"});
    // Compares the whole list, so a header that is missing, doubled, added or out of order fails
    // here.
    EXPECT_EQ(headerNames(mail), (QStringList{"From", "Reply-To", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                              "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_EQ(headerValues(mail, "From"), QStringList{"Brevia Haven <noreply@brevia.test>"});
    EXPECT_EQ(headerValues(mail, "Reply-To"), QStringList{"Brevia Help <help@brevia.test>"});
    EXPECT_EQ(headerValues(mail, "To"), QStringList{"Ada Lovelace <ada@example.test>"});
    EXPECT_EQ(headerValues(mail, "Subject"), QStringList{"Confirm your email address for Brevia Haven"});
    EXPECT_EQ(headerValues(mail, "MIME-Version"), QStringList{"1.0"});
    EXPECT_EQ(mail["content_type"].toString(), "text/plain");
    EXPECT_EQ(mail["charset"].toString(), "utf-8");
    EXPECT_EQ(headerValues(mail, "Content-Transfer-Encoding"), QStringList{"base64"});
    EXPECT_EQ(mail["body"].toString(), body);
    // makeSender sets no user name and leaves the encryption at None, so the session has neither a
    // login nor TLS.
    EXPECT_TRUE(mail["auth"].isNull());
    EXPECT_FALSE(mail["tls"].toBool());

    const QStringList date = headerValues(mail, "Date");
    ASSERT_EQ(date.size(), 1);
    const QDateTime sent = QDateTime::fromString(date[0], Qt::RFC2822Date);
    ASSERT_TRUE(sent.isValid()) << date[0].toStdString();
    // secsTo is signed, so the absolute value allows a clock difference in either direction, up to
    // five minutes.
    EXPECT_LT(std::abs(sent.secsTo(QDateTime::currentDateTimeUtc())), 300);
    const QStringList id = headerValues(mail, "Message-ID");
    ASSERT_EQ(id.size(), 1);
    EXPECT_TRUE(id[0].startsWith('<') && id[0].endsWith("@brevia.test>")) << id[0].toStdString();
    // Display names travel as encoded words, whatever their characters.
    EXPECT_TRUE(headerValues(mail, "From", "raw_headers")[0].startsWith("=?utf-8?B?"));
}

// Sends texts that cannot stand in a header as they are, or are too long for one line, and expects
// the decoded header and body to equal the input.
TEST(PostwickDelivery, NonAsciiAndLongTextsAreEncodedAndDecodeBackExactly)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    struct Case {
        QString subject;
        QString name;
    };
    // Each case strains the encoder differently: umlauts; a long Japanese text without spaces,
    // where a split must fall between characters; an unbroken run of 120 letters; a name full of
    // characters that are special in an address header; a subject that already looks like an
    // encoded word and must not be decoded; and emoji, which take two UTF-16 units in a QString
    // and are ruined when cut between them.
    const std::vector<Case> cases = {
        {QStringLiteral("Zurücksetzen Ihres Passworts für Brevia"), QStringLiteral("Jürgen Müller")},
        {QStringLiteral("日本語の件名がとても長い場合でも正しく分割されること、そして文字が途中で切れないこと"),
         QStringLiteral("山田 太郎")},
        {QString(120, QLatin1Char('x')) + QStringLiteral(" long ascii subject"), QStringLiteral("Plain, \"Quoted\" <Name>")},
        {QStringLiteral("=?utf-8?B?bm90IGVuY29kZWQ=?= stays literal"), QStringLiteral("O'Brien; (comment)")},
        {QStringLiteral("Emoji 🎉 party"), QStringLiteral("🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉")},
    };
    for (const Case& c : cases) {
        Email::Message message = sender->templateMessage();
        message.addRecipient({QStringLiteral("to@example.test"), c.name});
        message.setSubject(c.subject);
        // Repeating the subject in the body sends the same characters through the body encoding as
        // well.
        message.setContent(QStringLiteral("Grüße – ") + c.subject);
        // send waits for the status before the next mail is queued, so the server's list has the
        // order of the cases and the loop below can pair them by index.
        ASSERT_TRUE(send(*sender, std::move(message)).success);
    }
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].subject.toStdString());
        EXPECT_EQ(headerValues(mails[i], "Subject"), QStringList{cases[i].subject});
        EXPECT_EQ(mails[i]["body"].toString(), QStringLiteral("Grüße – ") + cases[i].subject);
        const QStringList to = headerValues(mails[i], "To");
        ASSERT_EQ(to.size(), 1);
        // Checks the address at the end and leaves the form of the name open, since a name with a
        // comma or quotes needs quoting and a plain one does not.
        EXPECT_TRUE(to[0].endsWith(QStringLiteral("<to@example.test>"))) << to[0].toStdString();
        // No raw line of the mail is longer than SMTP allows.
        for (const QString& line : mails[i]["raw"].toString().split(QStringLiteral("\r\n")))
            EXPECT_LE(line.size(), 998);
    }
}

// Line breaks and NULs in a subject or display name are removed, not turned into spaces, so the
// text after them joins the text before and stays within the same header value.
TEST(PostwickDelivery, LineBreaksInSubjectAndNamesNeverMakeAHeader)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    Email::Message message = sender->templateMessage();
    message.setSender({QStringLiteral("noreply@brevia.test"), QStringLiteral("Evil\r\nBcc: victim@example.test")});
    message.addRecipient({QStringLiteral("to@example.test"), QStringLiteral("Name\nX-Injected: 1")});
    // The explicit length of 14 keeps the NUL in the string: 2 bytes before it, the NUL, then 11
    // more. Without a length the conversion would stop after "Re".
    message.setReplyTo({QStringLiteral("reply@brevia.test"), QString::fromUtf8("Re\0ply\r\n\r\nbody", 14)});
    message.setSubject(QStringLiteral("Hello\r\nBcc: victim@example.test\r\n\r\nfake body"));
    message.setContent(QStringLiteral("real body"));
    ASSERT_TRUE(send(*sender, std::move(message)).success);

    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    // The same nine names as for a harmless mail, so neither a Bcc nor an X-Injected header came
    // into being.
    EXPECT_EQ(headerNames(mails[0]), (QStringList{"From", "Reply-To", "To", "Subject", "Date", "Message-ID",
                                                  "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_EQ(headerValues(mails[0], "Subject"), QStringList{"HelloBcc: victim@example.testfake body"});
    // The joined name now contains a colon and an @, which is why it comes back in quotes; the
    // Reply-To name below, plain letters only, comes back without them.
    EXPECT_EQ(headerValues(mails[0], "From"), QStringList{"\"EvilBcc: victim@example.test\" <noreply@brevia.test>"});
    EXPECT_EQ(headerValues(mails[0], "To"), QStringList{"\"NameX-Injected: 1\" <to@example.test>"});
    EXPECT_EQ(headerValues(mails[0], "Reply-To"), QStringList{"Replybody <reply@brevia.test>"});
    // The address inside the subject and the sender name did not reach the envelope either.
    EXPECT_EQ(strings(mails[0]["rcpt_tos"]), QStringList{"to@example.test"});
    EXPECT_EQ(mails[0]["body"].toString(), "real body");
}

// An address goes into SMTP commands such as RCPT TO:<...>, where a line break would begin a new
// command and a > would end the address early. Such addresses are refused with an error, unlike
// display names, which are cleaned and sent.
TEST(PostwickDelivery, UnusableAddressesAreRefusedBeforeAnythingIsSent)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    // An empty replyTo leaves that field of the message unset, and error is the expected start of
    // the status text, not the whole of it.
    struct Case {
        const char* label;
        Email::Address sender;
        QString recipient;
        std::optional<Email::Address> replyTo;
        const char* error;
    };
    // A valid sender for the cases about other fields, so that the field under test is the only
    // reason for a refusal.
    const Email::Address good{QStringLiteral("noreply@brevia.test"), QString()};
    // The length of 15 in the last case keeps the NUL within the address: 5 bytes before it and 9
    // after.
    const std::vector<Case> cases = {
        {"CR LF in recipient", good, QStringLiteral("a@example.test\r\nRCPT TO:<b@example.test>"), {}, "Invalid recipient"},
        {"parameter in recipient", good, QStringLiteral("a@example.test> NOTIFY=NEVER"), {}, "Invalid recipient"},
        {"LF in sender", {QStringLiteral("x@brevia.test\nDATA"), QString()}, QStringLiteral("a@example.test"), {}, "Invalid sender"},
        {"empty sender", {QString(), QStringLiteral("Name")}, QStringLiteral("a@example.test"), {}, "Invalid sender"},
        {"space in reply-to", good, QStringLiteral("a@example.test"), Email::Address{QStringLiteral("r @x.test"), {}}, "Invalid reply-to"},
        {"NUL in recipient", good, QString::fromUtf8("a@exa\0mple.test", 15), {}, "Invalid recipient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built from nothing and not from templateMessage, so the sender is exactly the one of the
        // case.
        Email::Message message;
        message.setSender(c.sender);
        message.addRecipient({c.recipient, QString()});
        if (c.replyTo)
            message.setReplyTo(*c.replyTo);
        const Email::Sender::SendStatus status = send(*sender, std::move(message));
        EXPECT_FALSE(status.success);
        EXPECT_TRUE(status.error.startsWith(QLatin1String(c.error))) << status.error.toStdString();
        // The status text stays on one line even where the refused address contained line breaks.
        EXPECT_FALSE(status.error.contains('\r') || status.error.contains('\n'));
    }
    // Here the sender comes from the template and is valid; only the recipient is lacking.
    Email::Message noRecipient = sender->templateMessage();
    const Email::Sender::SendStatus status = send(*sender, std::move(noRecipient));
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error, "Message has no recipient address");
    // Checked once at the end, so it covers the refused cases of the table and the mail without a
    // recipient together.
    EXPECT_TRUE(server.mails().empty());
}

// Every recipient gets an RCPT TO, whatever its kind, but only To and Cc are written into the
// mail, so the readers do not learn of the Bcc address.
TEST(PostwickDelivery, CcAppearsInItsHeaderAndBccOnlyInTheEnvelope)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    // makeMessage already adds to1 as a To recipient, which makes two with the one added next.
    Email::Message message = makeMessage(*sender, QStringLiteral("to1@example.test"));
    message.addRecipient({QStringLiteral("to2@example.test"), QStringLiteral("Second")}, Email::Message::To);
    message.addRecipient({QStringLiteral("cc@example.test"), QString()}, Email::Message::Cc);
    message.addRecipient({QStringLiteral("bcc@example.test"), QString()}, Email::Message::Bcc);
    EXPECT_EQ(message.recipients(Email::Message::To).size(), 2);
    EXPECT_EQ(message.recipients(Email::Message::Bcc), (QList<Email::Address>{{QStringLiteral("bcc@example.test"), {}}}));
    ASSERT_TRUE(send(*sender, std::move(message)).success);

    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(strings(mails[0]["rcpt_tos"]),
              (QStringList{"to1@example.test", "to2@example.test", "cc@example.test", "bcc@example.test"}));
    // Recipients of one kind share a single header, separated by commas; an address without a name
    // is written bare, one with a name gets angle brackets.
    EXPECT_EQ(headerValues(mails[0], "To"), QStringList{"to1@example.test, Second <to2@example.test>"});
    EXPECT_EQ(headerValues(mails[0], "Cc"), QStringList{"cc@example.test"});
    EXPECT_TRUE(headerValues(mails[0], "Bcc").isEmpty());
    // Searches the complete raw mail, so the address cannot have slipped into some other header.
    EXPECT_FALSE(mails[0]["raw"].toString().contains("bcc@"));
}

// Queues eight mails without waiting in between and checks both their order at the server and the
// thread on which their continuations run.
TEST(PostwickDelivery, QueuedMailsGoOutInOrderAndCompleteOnTheWorkerThread)
{
    SmtpTestServer server;
    auto sender = makeSender(server);
    std::vector<Futures::Future<Email::Sender::SendStatus>> statuses;
    // Sized before any mail is queued, because the continuations write through a reference to it
    // from another thread. Each writes only its own slot, and the test reads the slots after get
    // has returned for all of them.
    std::vector<QThread*> threads(8, nullptr);
    for (int i = 0; i < 8; ++i) {
        // The subject is the mail's index, which lets the server's list prove the order. The
        // continuation hands the status on unchanged, so get below still sees the real result.
        statuses.push_back(sender->queueMessage(makeMessage(*sender, QStringLiteral("to@example.test"), QString::number(i)))
                               .thenValue([&threads, i](Email::Sender::SendStatus status) {
                                   threads[size_t(i)] = QThread::currentThread();
                                   return status;
                               }));
    }
    for (auto& status : statuses)
        EXPECT_TRUE(std::move(status).get(std::chrono::seconds(60)).success);
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(headerValues(mails[size_t(i)], "Subject"), QStringList{QString::number(i)});
        EXPECT_NE(threads[size_t(i)], QThread::currentThread());
        // All continuations ran on one and the same thread, and the line before shows that it is
        // not the test's.
        EXPECT_EQ(threads[size_t(i)], threads[0]);
    }
}

TEST(PostwickDelivery, SettingsAreReadBackAndTakenWhenTheMessageIsQueued)
{
    // This sender only has its settings written and read back; no mail is queued on it, so
    // smtp.test is never contacted.
    Email::Sender sender;
    EXPECT_EQ(sender.encryptionType(), Email::Sender::None);
    EXPECT_EQ(sender.replyTimeout(), std::chrono::milliseconds(30000));
    sender.setEncryptionType(Email::Sender::StartTls);
    sender.setIgnoredSslErrors({QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain});
    sender.setEmailSenderName(QStringLiteral("Name"));
    sender.setEmailSenderAddress(QStringLiteral("a@b.test"));
    sender.setSmtpHost(QStringLiteral("smtp.test"));
    sender.setSmtpPort(587);
    sender.setSmtpUsername(QStringLiteral("user"));
    EXPECT_EQ(sender.encryptionType(), Email::Sender::StartTls);
    EXPECT_EQ(sender.ignoredSslErrors(),
              (QList<QSslError::SslError>{QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain}));
    EXPECT_EQ(sender.emailSenderName(), "Name");
    EXPECT_EQ(sender.emailSenderAddress(), "a@b.test");
    EXPECT_EQ(sender.smtpHost(), "smtp.test");
    EXPECT_EQ(sender.smtpPort(), 587);
    EXPECT_EQ(sender.smtpUsername(), "user");
    // The template takes its sender from the settings at this moment and leaves the reply-to and
    // the recipients for the caller.
    const Email::Message message = sender.templateMessage();
    EXPECT_EQ(message.sender(), (Email::Address{QStringLiteral("a@b.test"), QStringLiteral("Name")}));
    EXPECT_FALSE(message.replyTo().has_value());
    EXPECT_TRUE(message.recipients(Email::Message::To).isEmpty());

    // A message queued before a change of host still goes to the host of its time.
    SmtpTestServer server;
    auto live = makeSender(server);
    auto first = live->queueMessage(makeMessage(*live, QStringLiteral("to@example.test")));
    // Changes the port right after queueing. If the worker read the settings only when it
    // connects, the first mail could go to port 1 and fail.
    live->setSmtpPort(1);
    EXPECT_TRUE(std::move(first).get(std::chrono::seconds(60)).success);
    EXPECT_EQ(server.mails().size(), 1u);
}

} // namespace

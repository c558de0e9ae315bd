// The mail text and the reply splitting on their own: cases no real server makes easy to reach.
#include "postwick/MessageComposer_p.h"
#include "postwick/SmtpReplyParser_p.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Email::MessageComposer;
using Email::SmtpReplyParser;

TEST(PostwickComposer, DotStuffingDoublesLeadingDotsAndEndsWithTheDotLine)
{
    struct Case {
        QByteArray in;
        QByteArray out;
    };
    const std::vector<Case> cases = {
        {"", ".\r\n"},
        {"a\r\n", "a\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"a\r\n.b\r\n..c\r\n", "a\r\n..b\r\n...c\r\n.\r\n"},
        {".first\r\nno end", "..first\r\nno end\r\n.\r\n"},
        {"a.b\r\n", "a.b\r\n.\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageComposer::dotStuff(c.in), c.out) << c.in.toStdString();
}

TEST(PostwickComposer, EncodedWordsStayShortAndNeverSplitACharacter)
{
    const QStringList texts = {QStringLiteral("a"), QString(200, QChar(0x00FC)), QString(100, QChar(0x65E5)),
                               QStringLiteral("🎉").repeated(40), QStringLiteral("x🎉").repeated(33)};
    const QRegularExpression word(QStringLiteral("^=\\?utf-8\\?B\\?([A-Za-z0-9+/=]*)\\?=$"));
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(8).toStdString());
        QByteArray decoded;
        for (const QByteArray& line : MessageComposer::encodedWords(text).split('\n')) {
            const QString w = QString::fromLatin1(line).trimmed();
            EXPECT_LE(w.size(), 75);
            const QRegularExpressionMatch m = word.match(w);
            ASSERT_TRUE(m.hasMatch()) << w.toStdString();
            const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
            // Each word decodes on its own to whole characters.
            EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
            EXPECT_FALSE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));
            decoded += bytes;
        }
        EXPECT_EQ(QString::fromUtf8(decoded), text);
    }
}

TEST(PostwickComposer, UsableAddressesAreThoseThatCannotChangeACommand)
{
    for (const char* ok : {"a@b.test", "first.last+tag@sub.example.test", "x"})
        EXPECT_TRUE(MessageComposer::isUsableAddress(QString::fromLatin1(ok))) << ok;
    for (const QString& bad : {QString(), QStringLiteral("a b@c"), QStringLiteral("a@b>"), QStringLiteral("<a@b"),
                               QStringLiteral("a@b\r\n"), QStringLiteral("a\t@b"), QStringLiteral("ü@b.test"),
                               QString::fromUtf8("a\0@b", 4), QStringLiteral("a@b\x7f")})
        EXPECT_FALSE(MessageComposer::isUsableAddress(bad)) << bad.toStdString();
}

struct ReplyCase {
    const char* label;
    QList<QByteArray> chunks;
    QList<int> codes;  // the replies taken, in order
    bool failed;
};

TEST(PostwickReplyParser, SplitsRepliesWhateverTheChunking)
{
    const std::vector<ReplyCase> cases = {
        {"one line", {"220 ready\r\n"}, {220}, false},
        {"bare LF", {"220 ready\n250 ok\n"}, {220, 250}, false},
        {"code only", {"354\r\n"}, {354}, false},
        {"multi-line", {"250-a\r\n250-b\r\n250 c\r\n"}, {250}, false},
        {"split everywhere", {"2", "50", "-a\r", "\n250 ", "c\r\n"}, {250}, false},
        {"incomplete", {"250-a\r\n250 c"}, {}, false},
        {"two replies", {"221 bye\r\n421 gone\r\n"}, {221, 421}, false},
        {"not a code", {"hello\r\n"}, {}, true},
        {"code out of range", {"199 no\r\n"}, {}, true},
        {"bad separator", {"250x\r\n"}, {}, true},
        {"codes differ", {"250-a\r\n251 b\r\n"}, {}, true},
        {"endless line", {QByteArray(SmtpReplyParser::kMaxReplyBytes + 1, '2')}, {}, true},
        {"endless reply", {QByteArray("250-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n").repeated(2000)}, {}, true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.label);
        SmtpReplyParser parser;
        QList<int> codes;
        for (const QByteArray& chunk : c.chunks) {
            parser.append(chunk);
            while (std::optional<Email::SmtpReply> reply = parser.takeReply())
                codes.append(reply->code);
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(parser.failed(), c.failed);
    }
}

TEST(PostwickReplyParser, KeepsTheTextOfEveryLine)
{
    SmtpReplyParser parser;
    parser.append("250-smtp.test greets you\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n");
    const std::optional<Email::SmtpReply> reply = parser.takeReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->lines, (QList<QByteArray>{"smtp.test greets you", "AUTH PLAIN LOGIN", "STARTTLS"}));
    EXPECT_EQ(reply->text(), QStringLiteral("250 smtp.test greets you AUTH PLAIN LOGIN STARTTLS"));
    parser.append("220 again\r\n");
    parser.clear();
    EXPECT_FALSE(parser.takeReply());
}

} // namespace

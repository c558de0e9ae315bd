#include "postwick/MessageComposer_p.h"

#include <QUuid>

namespace Email {

namespace {

// 42 bytes give 56 base64 characters: "=?utf-8?B?" + 56 + "?=" is 68, inside RFC 2047's 75.
constexpr int kWordBytes = 42;
constexpr int kBase64LineLength = 76;
constexpr int kFoldLength = 78;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

QString MessageComposer::cleanHeaderText(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    out.remove(QChar(0));
    return out;
}

QByteArray MessageComposer::encodedWords(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    int start = 0;
    while (start < utf8.size()) {
        int end = std::min<int>(start + kWordBytes, utf8.size());
        // Never split a character between two words.
        while (end < utf8.size() && end > start + 1 && isContinuationByte(utf8[end]))
            --end;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?utf-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return out;
}

bool MessageComposer::isUsableAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == '<' || u == '>')
            return false;
    }
    return true;
}

QByteArray MessageComposer::mailbox(const Address& address)
{
    const QString name = cleanHeaderText(address.name);
    const QByteArray angle = address.address.toLatin1();
    if (name.isEmpty())
        return angle;
    return encodedWords(name) + " <" + angle + ">";
}

QByteArray MessageComposer::addressList(const QList<Address>& addresses)
{
    QByteArray out;
    for (const Address& address : addresses) {
        if (!out.isEmpty())
            out += ",\r\n ";
        out += mailbox(address);
    }
    return out;
}

QByteArray MessageComposer::subjectValue(const QString& subject)
{
    const QString clean = cleanHeaderText(subject);
    bool plain = !clean.contains(QLatin1String("=?")) && int(sizeof("Subject: ")) - 1 + clean.size() <= kFoldLength;
    for (QChar c : clean)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    return plain ? clean.toLatin1() : encodedWords(clean);
}

QByteArray MessageComposer::makeMessageId(const QString& senderAddress)
{
    const int at = senderAddress.lastIndexOf(QLatin1Char('@'));
    const QString domain = at >= 0 && at + 1 < senderAddress.size() ? senderAddress.mid(at + 1) : QStringLiteral("localhost");
    return "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + domain.toLatin1() + ">";
}

QByteArray MessageComposer::compose(const Message& message, const QDateTime& date, const QByteArray& messageId)
{
    QByteArray out;
    const auto header = [&out](const char* name, const QByteArray& value) { out += name + (": " + value) + "\r\n"; };
    header("From", mailbox(message.sender()));
    if (message.replyTo())
        header("Reply-To", mailbox(*message.replyTo()));
    if (const QList<Address> to = message.recipients(Message::To); !to.isEmpty())
        header("To", addressList(to));
    if (const QList<Address> cc = message.recipients(Message::Cc); !cc.isEmpty())
        header("Cc", addressList(cc));
    header("Subject", subjectValue(message.subject()));
    header("Date", date.toUTC().toString(Qt::RFC2822Date).toLatin1());
    header("Message-ID", messageId);
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=utf-8");
    header("Content-Transfer-Encoding", "base64");
    out += "\r\n";
    const QByteArray body = message.content().toUtf8().toBase64();
    for (int i = 0; i < body.size(); i += kBase64LineLength)
        out += body.mid(i, kBase64LineLength) + "\r\n";
    return out;
}

QByteArray MessageComposer::dotStuff(const QByteArray& mail)
{
    QByteArray out;
    out.reserve(mail.size() + 8);
    bool lineStart = true;
    for (char c : mail) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!out.isEmpty() && !out.endsWith("\r\n"))
        out += "\r\n";
    out += ".\r\n";
    return out;
}

} // namespace Email
